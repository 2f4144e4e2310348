#!/usr/bin/env bash
# Seed corpus for ntfs_record_fuzz in $1: the first MFT records of small
# volumes made by mkntfs (system files, a file, a folder), one per seed.
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
image="$work/volume.img"
truncate -s 3M "$image"
mkntfs -F -Q -q -s 512 -c 512 "$image" >/dev/null 2>&1
head -c 3000 /dev/urandom >"$work/a"
ntfscp -f "$image" "$work/a" a >/dev/null 2>&1 || true
number() { od -An -t "$1" -j "$2" -N "$3" "$image" | tr -d ' '; }
sector=$(number u2 11 2)
cluster=$((sector * $(number u1 13 1)))
mft=$(($(number u8 48 8) * cluster))
for record in $(seq 0 40); do
  dd if="$image" of="$out/record-$record" bs=1024 skip=$((mft / 1024 + record)) count=1 status=none
done
ls "$out" | wc -l
