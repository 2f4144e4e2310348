#!/usr/bin/env bash
# Makes the NTFS test images with the real tools into $1, as root: mkntfs
# makes each volume, ntfs-3g (FUSE) fills it. With each <name>.img, what the
# peer tools say of it, which the tests hold the reader to:
#   <name>.files     its regular files with one name, a path a line
#   <name>.ntfsinfo  "ntfsinfo -v -F PATH" of each of those files and of the
#                    few others the tests look at, each after a line
#                    "### PATH" ("### inode 0": $MFT itself, by number)
#   <name>.counts    ntfsinfo -m: the volume's clusters and free clusters
#   <name>.bitmap    $Bitmap as ntfscat reads it
#   basic.uuid       the serial number blkid reads
# fsm/core/tests/remake-images.sh runs it and commits the result compressed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
[ "$(id -u)" -eq 0 ] && [ -c /dev/fuse ] || { echo "needs root and /dev/fuse: ntfs-3g fills the images" >&2; exit 1; }
mkdir -p "$out"
cd "$out"
source "$here/../../core/tests/scratch.sh"
source "$here/../../core/tests/content.sh"
rm -rf ./*.img ./*.files ./*.ntfsinfo ./*.counts ./*.bitmap ./*.uuid

mount_image() { ntfs-3g -o compression "$1" "$mnt"; mountpoint -q "$mnt"; }
unmount_image() { sync; umount "$mnt"; }
manifest() { (cd "$mnt" && find . -type f -links 1 | sed 's|^\.||' | LC_ALL=C sort) > "$1"; }

truncate -s 24M basic.img
mkntfs -F -Q -q -L basic basic.img > /dev/null 2>&1
mount_image basic.img
mkdir -p "$mnt"/docs/deep/er/still "$mnt"/big "$mnt"/empty-dir "$mnt"/packed "$mnt"/links
for i in $(seq 1 240); do
  stamped "/big/file-$i.dat" $(( (i * 997) % 20000 + 1 )) > "$mnt/big/file-$i.dat"
done
for i in $(seq 1 30); do echo "note $i" > "$mnt/docs/note-$i.txt"; done
stamped /docs/deep/er/still/large.bin 300000 > "$mnt/docs/deep/er/still/large.bin"
: > "$mnt/empty.txt"
echo linked > "$mnt/docs/original.txt"
ln "$mnt/docs/original.txt" "$mnt/docs/hardlink.txt"
truncate -s 3M "$mnt/sparse.bin"
stamped /sparse.bin@200 8192 | dd of="$mnt/sparse.bin" bs=4096 seek=200 conv=notrunc status=none
stamped /sparse.bin@600 8192 | dd of="$mnt/sparse.bin" bs=4096 seek=600 conv=notrunc status=none
echo "non ascii" > "$mnt/docs/naïve – 日本語.txt"
# Compressed: files made in a directory carrying the compressed attribute.
setfattr -n system.ntfs_attrib_be -v 0x00000800 "$mnt/packed"
for i in 1 2 3; do
  for k in $(seq 1 4000); do echo "compressible line $k of file $i, again and again"; done > "$mnt/packed/text-$i.txt"
done
# Many names for one file: its names no longer fit its record, which then
# carries an attribute list.
stamped /links/target.bin 50000 > "$mnt/links/target.bin"
for i in $(seq 1 120); do
  ln "$mnt/links/target.bin" "$mnt/links/a-rather-long-name-for-one-more-hard-link-number-$i.bin"
done
stamped /links/single.bin 40000 > "$mnt/links/single.bin"
manifest basic.files
unmount_image

# A fragmented volume: fill it with 16 KiB files, delete every other one, then
# grow big files and a directory round-robin with sync.
truncate -s 32M frag.img
mkntfs -F -Q -q -L frag frag.img > /dev/null 2>&1
mount_image frag.img
mkdir "$mnt/fill" "$mnt/spread"
stamped /fill 16384 > "$work/chunk.bin"
i=0
while cp "$work/chunk.bin" "$mnt/fill/f$i" 2>/dev/null; do i=$((i + 1)); done
rm -f "$mnt/fill/f$i"
for f in "$mnt"/fill/f*; do n=${f##*/f}; [ $((n % 2)) -eq 0 ] && rm -f "$f"; done
sync
for round in $(seq 1 12); do
  for b in 1 2 3 4; do
    stamped "/big$b.bin@$round" 16384 >> "$mnt/big$b.bin" 2>/dev/null || true
    sync
  done
  for k in $(seq 1 40); do : > "$mnt/spread/entry-with-a-long-name-$round-$k"; done
  sync
done
manifest frag.files
unmount_image

for name in basic frag; do
  ntfscat "$name.img" '$Bitmap' > "$name.bitmap"
  ntfsinfo -m "$name.img" > "$name.counts"
  {
    echo "### inode 0"
    ntfsinfo -v -i 0 "$name.img"
    mapfile -t paths < "$name.files"
    [ "$name" = basic ] && paths+=(/docs/deep /docs/deep/er /links/target.bin)
    for path in "${paths[@]}"; do
      echo "### $path"
      ntfsinfo -v -F "$path" "$name.img"
    done
  } > "$name.ntfsinfo" 2>/dev/null
done
blkid -s UUID -o value basic.img > basic.uuid
