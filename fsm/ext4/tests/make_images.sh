#!/usr/bin/env bash
# Makes the ext4, ext3 and ext2 test images with the real tools into $1, as
# root (a loop mount fills the fragmented one and lets filefrag read through
# the kernel), together with what the peer tools say of each, which the tests
# hold the reader to:
#   <name>.img       the volume
#   <name>.files     its regular files with one name, a path a line
#   <name>.debugfs   debugfs "stat" of each of those files, in that order
#   <name>.dumpe2fs  dumpe2fs: counts, sizes and every group's free blocks
#   <name>.type      the kind blkid probes (ext2, ext3, ext4)
#   <name>.filefrag  filefrag -v of each file on a read-only loop mount
#                    (frag, ext2, ext3)
#   basic.uuid       the UUID blkid reads
#   live.img         an empty volume of ten block groups with metadata
#                    checksums, and live.dumpe2fs
# and the damaged-image table, each fault patched into a copy with debugfs or dd.
# fsm/core/tests/remake-images.sh runs it and commits the result compressed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root: the fragmented image is filled through a loop mount" >&2; exit 1; }
mkdir -p "$out"
cd "$out"
source "$here/../../core/tests/scratch.sh"
source "$here/../../core/tests/content.sh"
rm -rf src longsrc extsrc ./*.img ./*.files ./*.debugfs ./*.dumpe2fs ./*.type ./*.filefrag ./*.uuid

# A tree with what the walk must get right: many files, a directory spread
# over several blocks, a hard link, an empty file, a sparse file, a long
# symlink (it owns a block) and a name that is not ASCII.
mkdir -p src/docs/deep/er/still src/big src/empty-dir
for i in $(seq 1 240); do
  stamped "/big/file-$i.dat" $(( (i * 997) % 20000 + 1 )) > "src/big/file-$i.dat"
done
for i in $(seq 1 30); do echo "note $i" > "src/docs/note-$i.txt"; done
stamped /docs/deep/er/still/large.bin 300000 > src/docs/deep/er/still/large.bin
: > src/empty.txt
echo linked > src/docs/original.txt
ln src/docs/original.txt src/docs/hardlink.txt
truncate -s 3M src/sparse.bin
stamped /sparse.bin@200 8192 | dd of=src/sparse.bin bs=4096 seek=200 conv=notrunc status=none
stamped /sparse.bin@600 8192 | dd of=src/sparse.bin bs=4096 seek=600 conv=notrunc status=none
echo "non ascii" > "src/docs/naïve – 日本語.txt"
ln -s "$(printf 'target-%.0s' $(seq 1 20))" src/docs/long-link

# Files with one name only: a hard link comes once, under either name.
manifest() { (cd "$1" && find . -type f -links 1 | sed 's|^\.||' | LC_ALL=C sort) > "$2"; }

mkfs.ext4 -q -F -L basic -b 4096 -d src basic.img 16M
manifest src basic.files
mkfs.ext4 -q -F -L small -b 1024 -d src small1k.img 16M
manifest src small1k.files
mkfs.ext4 -q -F -t ext3 -O ^metadata_csum -b 1024 -d src blockmap.img 16M
manifest src blockmap.files
mkfs.ext4 -q -F -O inline_data -d src inline.img 16M
manifest src inline.files
# Bitmap bits stand for 16 KiB clusters of four blocks here.
mkfs.ext4 -q -F -O bigalloc -C 16384 -b 4096 -d src bigalloc.img 32M
manifest src bigalloc.files
# Damage is patched into a volume without metadata checksums so that each
# fault reaches the structure it targets (and one with them for bad records).
mkfs.ext4 -q -F -O ^metadata_csum -b 4096 -d src plain.img 16M
# Few inodes with long names: more name bytes than the walk's first guess
# (24 a possible inode) makes room for, so its name store must grow.
mkdir -p longsrc
for i in $(seq 1 40); do
  echo "$i" > "longsrc/$(printf "%03d" "$i")-$(printf 'long-name-%.0s' $(seq 1 24))"
done
mkfs.ext4 -q -F -N 64 -d longsrc longnames.img 16M
manifest longsrc longnames.files
cp basic.img badrecord.img
# 1 KiB blocks, 80 MiB: ten block groups, so the second bitmap chunk (from
# block 65536) lies in groups 8 and 9 alone.
mkfs.ext4 -q -F -b 1024 -O metadata_csum live.img 80M
dumpe2fs live.img > live.dumpe2fs 2>/dev/null

# ext2 and ext3: block-mapped files with single, double and triple indirect
# blocks (at 1 KiB blocks the triple ones start past 64 MiB into a file: a
# sparse one reaches them), and a file made fragmented by debugfs writing it
# into the holes that deleting every other file left.
mkdir -p extsrc/fill
for i in $(seq 1 60); do stamped "/fill/f$i" 16384 > "extsrc/fill/f$i"; done
stamped /double.bin 600000 > extsrc/double.bin
truncate -s 70M extsrc/triple.bin
stamped /triple.bin 4096 | dd of=extsrc/triple.bin bs=1024 seek=69000 conv=notrunc status=none
stamped /fragmented.bin 200000 > "$work/fragmented.bin"
for kind in ext2 ext3; do
  "mkfs.$kind" -q -F -L "$kind" -b 1024 -d extsrc "$kind.img" 24M
  for i in $(seq 2 2 60); do echo "rm /fill/f$i"; done > "$work/rm.cmds"
  echo "write $work/fragmented.bin /fragmented.bin" >> "$work/rm.cmds"
  debugfs -w -f "$work/rm.cmds" "$kind.img" >/dev/null 2>&1
done
for i in $(seq 2 2 60); do rm "extsrc/fill/f$i"; done
{ (cd extsrc && find . -type f | sed 's|^\.||'); echo /fragmented.bin; } | LC_ALL=C sort > ext2.files
cp ext2.files ext3.files

# A fragmented volume: fill it with 64 KiB files, delete every other one, then
# grow big files and a directory round-robin with fsync.
truncate -s 24M frag.img
mkfs.ext4 -q -F -L frag -b 4096 -O ^flex_bg frag.img
mount -o loop frag.img "$mnt"
mountpoint -q "$mnt"
mkdir "$mnt/fill" "$mnt/spread"
stamped /fill 65536 > "$work/fill"
i=0
while cp "$work/fill" "$mnt/fill/f$i" 2>/dev/null; do i=$((i + 1)); done
rm -f "$mnt/fill/f$i"
for f in "$mnt"/fill/f*; do n=${f##*/f}; [ $((n % 2)) -eq 0 ] && rm -f "$f"; done
sync
for round in $(seq 1 12); do
  for b in 1 2 3 4; do
    stamped "/big$b.bin@$round" 16384 >> "$mnt/big$b.bin" 2>/dev/null || true
    sync -d "$mnt/big$b.bin" 2>/dev/null || sync
  done
  for k in $(seq 1 40); do : > "$mnt/spread/entry-with-a-long-name-$round-$k"; done
  sync
done
# Allocated but never written: an uninitialised extent, still in use.
fallocate -l 96K "$mnt/preallocated.bin"
manifest "$mnt" frag.files
umount "$mnt"

# What the peer tools say of each image the oracle tests read.
for name in basic small1k blockmap inline bigalloc frag longnames ext2 ext3; do
  sed 's/.*/stat "&"/' "$name.files" > "$work/stat.cmds"
  DEBUGFS_PAGER=__none__ debugfs -f "$work/stat.cmds" "$name.img" > "$name.debugfs" 2>/dev/null
  dumpe2fs "$name.img" > "$name.dumpe2fs" 2>/dev/null
  blkid -p -o value -s TYPE "$name.img" > "$name.type"
done
blkid -s UUID -o value basic.img > basic.uuid
# filefrag reads the extents through the kernel (FIEMAP), not libext2fs.
for name in frag ext2 ext3; do
  mount -o ro,loop "$name.img" "$mnt"
  mountpoint -q "$mnt"
  mapfile -t paths < "$name.files"
  (cd "$mnt" && filefrag -v "${paths[@]/#/.}") > "$name.filefrag" 2>&1
  umount "$mnt"
done

# The damaged-image table, each fault patched with the real tools into a copy.
large=/docs/deep/er/still/large.bin
cp plain.img dirloop.img
debugfs -w -R "ln /docs /docs/deep/loop" dirloop.img 2>/dev/null
cp plain.img crosslink.img
shared=$(debugfs -R "bmap $large 0" plain.img 2>/dev/null)
debugfs -w -R "sif /big/file-7.dat block[5] $shared" crosslink.img 2>/dev/null
cp plain.img badextent.img
debugfs -w -R "sif $large block[0] 0x1234" badextent.img 2>/dev/null
# A record that fails its checksum: overwrite an inode behind the library's back.
where=$(debugfs -R "imap /docs/note-3.txt" badrecord.img 2>/dev/null | sed -n 's/.*located at block \([0-9]*\), offset \(0x[0-9a-f]*\).*/\1 \2/p')
set -- $where
printf 'garbage!garbage!' | dd of=badrecord.img bs=1 seek=$(( $1 * 4096 + $2 + 8 )) conv=notrunc status=none
cp plain.img zerosuper.img
dd if=/dev/zero of=zerosuper.img bs=1024 seek=1 count=1 conv=notrunc status=none
cp plain.img zerogroups.img
dd if=/dev/zero of=zerogroups.img bs=4096 seek=1 count=1 conv=notrunc status=none
head -c 4M plain.img > truncated.img
rm -rf src longsrc extsrc
