#!/usr/bin/env bash
# The images every plug-in is held to the same contract on, made by the real
# tools into $1: one small tree (a few files, folders, a path longer than a
# FileRecord holds whose cut falls inside a surrogate pair) on NTFS, FAT32,
# FAT16, exFAT, ext4 and XFS. NTFS and exFAT are filled through FUSE, XFS
# through a loop mount, which need root; without it <name>.skip says why.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
cd "$out"
rm -rf ./*.img ./*.skip ./*.nopair
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
source "$here/scratch.sh"

tree=$work/tree
a200=$(printf 'a%.0s' $(seq 1 200))
b200=$(printf 'b%.0s' $(seq 1 200))
c115=$(printf 'c%.0s' $(seq 1 115))
mkdir -p "$tree/dir/sub" "$tree/$a200/$b200"
echo hello >"$tree/a.txt"
head -c 30000 /dev/urandom >"$tree/dir/b.bin"
head -c 9000 /dev/urandom >"$tree/dir/sub/c.txt"
for i in 1 2 3 4 5 6; do head -c $((i * 2500)) /dev/urandom >"$tree/dir/f$i.dat"; done
head -c 5000 /dev/urandom >"$tree/$a200/$b200/${c115}😀tail.txt"

fill_mounted() { cp -r "$tree/." "$mnt/"; sync; umount "$mnt"; }
can_fuse() { [ "$(id -u)" -eq 0 ] && [ -e /dev/fuse ]; }

mkfs.ext4 -q -F -b 1024 -L contract -d "$tree" ext4.img 4M

# The kernel's vfat keeps a name outside the BMP as a surrogate pair; mtools
# (without root) cannot, and says so in <name>.nopair.
for bits in 32 16; do
  mkfs.fat -C -F "$bits" -s 1 -S 512 -n CONTRACT -i 1234ABCD "fat$bits.img" $((bits == 32 ? 34000 : 8000)) >/dev/null
  if [ "$(id -u)" -eq 0 ] && mount -t vfat -o loop,utf8 "fat$bits.img" "$mnt" 2>/dev/null; then
    fill_mounted
  else
    mcopy -s -i "fat$bits.img" "$tree"/* ::/
    echo "mtools keeps only the low 16 bits of a name outside the BMP" >"fat$bits.img.nopair"
  fi
done

if can_fuse && command -v ntfs-3g >/dev/null; then
  truncate -s 8M ntfs.img
  mkntfs -F -Q -q -L contract ntfs.img >/dev/null 2>&1
  ntfs-3g ntfs.img "$mnt" && fill_mounted || echo "ntfs-3g could not mount the image" >ntfs.skip
else
  echo "filling an NTFS image needs root and FUSE" >ntfs.skip
fi

if can_fuse && command -v mount.exfat-fuse >/dev/null; then
  truncate -s 8M exfat.img
  mkfs.exfat -c 4K -L contract exfat.img >/dev/null
  if dev=$(losetup -f --show exfat.img) && mount.exfat-fuse "$dev" "$mnt" 2>/dev/null; then
    fill_mounted
  else
    echo "exfat image could not be mounted" >exfat.skip
  fi
  [ -n "$dev" ] && losetup -d "$dev"
  dev=
else
  echo "filling an exFAT image needs root and FUSE" >exfat.skip
fi
if [ "$(id -u)" -eq 0 ] && command -v mkfs.xfs >/dev/null; then
  truncate -s 32M xfs.img
  # Under 300 MB, mkfs.xfs wants the variables fstests sets.
  TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1 mkfs.xfs -q -f -L contract xfs.img
  if mount -o loop xfs.img "$mnt" 2>/dev/null; then
    fill_mounted
  else
    echo "xfs image could not be mounted" >xfs.skip
  fi
else
  echo "filling an XFS image needs root and mkfs.xfs" >xfs.skip
fi
ls
