#!/usr/bin/env bash
# The images every plug-in is held to the same contract on, made by the real
# tools into $1, as root: one small tree (a few files, folders, a path longer
# than a FileRecord holds whose cut falls inside a surrogate pair) on NTFS,
# FAT32, FAT16, exFAT, ext4 and XFS. NTFS and exFAT are filled through FUSE,
# XFS through a loop mount.
# fsm/core/tests/remake-images.sh runs it and commits the result compressed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
[ "$(id -u)" -eq 0 ] && [ -c /dev/fuse ] || { echo "needs root and /dev/fuse: loop mounts and FUSE fill the images" >&2; exit 1; }
mkdir -p "$out"
cd "$out"
rm -rf ./*.img
export LC_ALL=C.UTF-8
source "$here/scratch.sh"
source "$here/content.sh"

tree=$work/tree
a200=$(printf 'a%.0s' $(seq 1 200))
b200=$(printf 'b%.0s' $(seq 1 200))
c115=$(printf 'c%.0s' $(seq 1 115))
mkdir -p "$tree/dir/sub" "$tree/$a200/$b200"
echo hello >"$tree/a.txt"
stamped /dir/b.bin 30000 >"$tree/dir/b.bin"
stamped /dir/sub/c.txt 9000 >"$tree/dir/sub/c.txt"
for i in 1 2 3 4 5 6; do stamped "/dir/f$i.dat" $((i * 2500)) >"$tree/dir/f$i.dat"; done
stamped /long 5000 >"$tree/$a200/$b200/${c115}😀tail.txt"

fill_mounted() { mountpoint -q "$mnt"; cp -r "$tree/." "$mnt/"; sync; umount "$mnt"; }

mkfs.ext4 -q -F -b 1024 -L contract -d "$tree" ext4.img 4M

# mtools keeps only the low 16 bits of a name outside the BMP, and neither
# fusefat nor a kernel without vfat takes one: the FAT images get the name
# with two private-use characters in its place, which are then turned into
# the surrogate pair in the long-name entries (whose checksum covers only the
# short name), as a driver that writes UTF-16 stores it.
fattree=$work/fattree
cp -r "$tree" "$fattree"
mv "$fattree/$a200/$b200/${c115}😀tail.txt" "$fattree/$a200/$b200/${c115}"$'\uE000\uE001'"tail.txt"
for bits in 32 16; do
  mkfs.fat -C -F "$bits" -s 1 -S 512 -n CONTRACT -i 1234ABCD "fat$bits.img" $((bits == 32 ? 34000 : 8000)) >/dev/null
  MTOOLS_SKIP_CHECK=1 mcopy -s -i "fat$bits.img" "$fattree"/* ::/
  perl -e 'open(my $f, "+<:raw", $ARGV[0]) or die; my $done = 0;
    for (my $at = 0; read($f, my $e, 32) == 32; $at += 32) {
      next unless ord(substr($e, 11, 1)) == 0x0F && substr($e, 12, 1) eq "\0" && substr($e, 26, 2) eq "\0\0";
      my $was = $e;
      for my $slot (1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30) {
        my $unit = substr($e, $slot, 2);
        substr($e, $slot, 2) = "\x3D\xD8" if $unit eq "\x00\xE0";
        substr($e, $slot, 2) = "\x00\xDE" if $unit eq "\x01\xE0";
      }
      next if $e eq $was;
      seek($f, $at, 0); print $f $e; seek($f, $at + 32, 0); $done++;
    }
    $done > 0 or die "no long-name entry held the placeholder\n";' "fat$bits.img"
done

truncate -s 8M ntfs.img
mkntfs -F -Q -q -L contract ntfs.img >/dev/null 2>&1
ntfs-3g ntfs.img "$mnt"
fill_mounted

truncate -s 8M exfat.img
mkfs.exfat -c 4K -L contract exfat.img >/dev/null
dev=$(losetup -f --show exfat.img)
mount.exfat-fuse "$dev" "$mnt"
fill_mounted
losetup -d "$dev"
dev=

truncate -s 32M xfs.img
# Under 300 MB, mkfs.xfs wants the variables fstests sets.
TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1 mkfs.xfs -q -f -L contract xfs.img
mount -o loop xfs.img "$mnt"
fill_mounted
