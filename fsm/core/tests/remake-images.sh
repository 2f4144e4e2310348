#!/usr/bin/env bash
# Makes a reader's test images anew with the real tools and writes them,
# with what the peer tools said of them, compressed into the folder the tests
# unpack from (fsm/<reader>/tests/images/images.tar.xz). Run as root (loop
# mounts and FUSE fill some of them), then commit the archive:
#   fsm/core/tests/remake-images.sh [ntfs|fat|exfat|ext4|xfs|contract]...
# Scratch space is taken under $TMPDIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fsm=$(cd "$here/../.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "needs root: loop mounts and FUSE" >&2; exit 1; }
declare -A makers=(
  [ntfs]=ntfs/tests/make_images.sh
  [fat]=fat/tests/make-fat-images.sh
  [exfat]=exfat/tests/make-exfat-images.sh
  [ext4]=ext4/tests/make_images.sh
  [xfs]=xfs/tests/make-xfs-images.sh
  [contract]=core/tests/make-contract-images.sh
)
declare -A folders=([contract]=core/tests/images)
[ $# -gt 0 ] || set -- ntfs fat exfat ext4 xfs contract
for reader in "$@"; do
  [ -n "${makers[$reader]:-}" ] || { echo "no reader $reader" >&2; exit 2; }
done
for reader in "$@"; do
  made=$(mktemp -d)
  bash "$fsm/${makers[$reader]}" "$made/$reader" >/dev/null
  archive=$fsm/${folders[$reader]:-$reader/tests/images}/images.tar.xz
  mkdir -p "$(dirname "$archive")"
  # Sparse, and one stream: the images of a reader share most of their
  # bytes, which xz's large window then stores once.
  (cd "$made/$reader" && XZ_OPT=-9e tar --sparse --sort=name --owner=0 --group=0 --numeric-owner \
    -cJf "$archive.new" .)
  mv "$archive.new" "$archive"
  rm -rf "$made"
  echo "$reader: $(du -k "$archive" | cut -f1) KiB in ${archive#"$fsm/"}"
done
