#!/usr/bin/env bash
# Seeds for xfs_fuzz in $1: small XFS volumes from mkfs.xfs, filled from a
# prototype file (no mount, no root): v4 (no checksums, so mutations reach the
# trees and inodes) and v5, with short-form and block directories, files of a
# few extents and a symlink; each cut after its last used byte (the fuzz
# target reads the rest as zeros).
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1
echo small >"$work/a"
head -c 20000 /dev/urandom >"$work/b"
{
    echo "/dev/null"
    echo "0 0"
    echo "d--755 0 0"
    echo "a.txt ---644 0 0 $work/a"
    echo "link l--777 0 0 a.txt"
    echo "dir d--755 0 0"
    echo "big.bin ---644 0 0 $work/b"
    for i in $(seq 1 120); do echo "entry-with-a-long-name-$i ---644 0 0 $work/a"; done
    echo "\$"
    echo "\$"
} >"$work/proto"
for kind in v4 v5; do
    image=$work/$kind.img
    truncate -s 16M "$image"
    options=(-m crc=0)
    [ "$kind" = v5 ] && options=(-m crc=1,reflink=0)
    mkfs.xfs -q -f -b size=1024 -d agcount=1 "${options[@]}" -p "$work/proto" "$image" 2>"$work/err" ||
        { cat "$work/err" >&2; exit 1; }
    # The log is at the middle of the group: the seed ends where the last metadata does.
    last=$(od -An -v -tx1 -w512 "$image" | awk '$0 !~ /^( 00)+$/ { n = NR } END { print n }')
    head -c $((last * 512)) "$image" >"$out/$kind.seed"
done
ls -l "$out"
