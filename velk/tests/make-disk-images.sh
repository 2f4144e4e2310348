#!/usr/bin/env bash
# Whole-disk images made by the real tools into $1: each file system is made in
# a file of its own (<fs>.fs), then copied into the partitions of disk images.
#   mbr.img       MBR: 1 ext4, 2 NTFS, 3 extended holding 5 FAT32 and 6 exFAT
#   gpt.img       GPT behind its protective MBR: 1 ext4, 2 FAT32, 3 swap
#   gpt-bad.img   gpt.img with its primary GPT header wiped: read from the backup
#   pmbr.img      gpt.img with both GPT headers wiped: a protective MBR alone
#   cut.img       MBR: 1 ext4, 2 FAT32, cut off inside partition 2
#   empty.img     an MBR without partitions
#   offsets.txt   "<image> <partition> <byte offset>" for each partition made
# and, where qemu-img and ewfacquire are there, the disks in containers:
#   <disk>.qcow2 <disk>.vmdk (monolithic) <disk>-split.vmdk (+ extents)
#   <disk>.vhdx <disk>.vhd (dynamic) <disk>-fixed.vhd <disk>.E01 (compressed)
#                 of mbr.img and gpt.img; the other disks above in qcow2
#   gpt-overlay.qcow2   over gpt-base.qcow2, gpt.img with its ext4 partition
#                 wiped: the overlay holds the ext4 partition, the base the rest
#   gpt-snapshot.vmdk   the same over gpt-base.vmdk
#   locked-luks.qcow2, locked-aes.qcow2   encrypted
#   garbled.qcow2, cut.vhdx, cut-short.E01   damaged
#   containers.txt  "<raw image> <container>" for each container of a disk
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
rm -f ./*.img ./*.fs offsets.txt
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/dir/sub"
echo hello >"$tree/a.txt"
for i in 1 2 3 4; do head -c $((i * 7000)) /dev/urandom >"$tree/dir/f$i.dat"; done
head -c 20000 /dev/urandom >"$tree/dir/sub/b.bin"

mkfs.ext4 -q -F -b 1024 -L disk4 -d "$tree" ext4.fs 8M >/dev/null
truncate -s 8M ntfs.fs
mkntfs -F -Q -q -L diskn ntfs.fs >/dev/null 2>&1
mkfs.fat -C -F 32 -s 1 -S 512 -n DISK32 -i 1234ABCD fat32.fs 34000 >/dev/null
mcopy -s -i fat32.fs "$tree"/* ::/
truncate -s 8M exfat.fs
mkfs.exfat -c 4K -L diskx exfat.fs >/dev/null
truncate -s 1M swap.fs
mkswap swap.fs >/dev/null 2>&1

# Sizes in 512-byte sectors, rounded up to whole MiB.
sectors() { echo $(( ($(stat -c %s "$1") + 1048575) / 1048576 * 2048 )); }
# Copies file system $2 into image $1 at the start of partition $3.
place() {
  local start
  start=$(sfdisk -J "$1" | python3 -c 'import json,sys; t=json.load(sys.stdin)["partitiontable"]
print([p["start"] for p in t["partitions"] if p["node"].endswith(sys.argv[1])][0])' "$3")
  dd if="$2" of="$1" bs=512 seek="$start" conv=notrunc status=none
  echo "$1 $3 $((start * 512))" >>offsets.txt
}

e4=$(sectors ext4.fs); nt=$(sectors ntfs.fs); f32=$(sectors fat32.fs); ex=$(sectors exfat.fs)
truncate -s $(( (e4 + nt + f32 + ex) * 512 + 8 * 1048576 )) mbr.img
sfdisk -q mbr.img >/dev/null <<TABLE
label: dos
start=2048, size=$e4, type=83
size=$nt, type=7
type=5
size=$f32, type=c
size=$ex, type=7
TABLE
place mbr.img ext4.fs 1
place mbr.img ntfs.fs 2
place mbr.img fat32.fs 5
place mbr.img exfat.fs 6

sw=$(sectors swap.fs)
truncate -s $(( (e4 + f32 + sw) * 512 + 4 * 1048576 )) gpt.img
sgdisk -o -n "1:2048:+$e4" -t 1:8300 -n "2:0:+$f32" -t 2:0700 -n "3:0:+$sw" -t 3:8200 gpt.img >/dev/null
place gpt.img ext4.fs 1
place gpt.img fat32.fs 2
place gpt.img swap.fs 3
cp gpt.img gpt-bad.img
dd if=/dev/zero of=gpt-bad.img bs=512 seek=1 count=1 conv=notrunc status=none
cp gpt-bad.img pmbr.img
dd if=/dev/zero of=pmbr.img bs=512 seek=$(( $(stat -c %s pmbr.img) / 512 - 1 )) count=1 conv=notrunc status=none

truncate -s $(( (e4 + f32) * 512 + 4 * 1048576 )) cut.img
sfdisk -q cut.img >/dev/null <<TABLE
label: dos
start=2048, size=$e4, type=83
size=$f32, type=c
TABLE
place cut.img ext4.fs 1
place cut.img fat32.fs 2
# Half of the FAT32 partition is left: its boot sector is there, its end is not.
truncate -s $(( (2048 + e4 + f32 / 2) * 512 )) cut.img

truncate -s 4M empty.img
echo 'label: dos' | sfdisk -q empty.img >/dev/null

if command -v qemu-img >/dev/null && command -v ewfacquire >/dev/null; then
  : >containers.txt
  for disk in gpt-bad pmbr cut empty; do
    qemu-img convert -f raw -O qcow2 "$disk.img" "$disk.qcow2"
    echo "$disk.img $disk.qcow2" >>containers.txt
  done
  for disk in mbr gpt; do
    qemu-img convert -f raw -O qcow2 "$disk.img" "$disk.qcow2"
    qemu-img convert -f raw -O vmdk "$disk.img" "$disk.vmdk"
    qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse "$disk.img" "$disk-split.vmdk"
    qemu-img convert -f raw -O vhdx "$disk.img" "$disk.vhdx"
    qemu-img convert -f raw -O vpc "$disk.img" "$disk.vhd"
    qemu-img convert -f raw -O vpc -o subformat=fixed "$disk.img" "$disk-fixed.vhd"
    ewfacquire -u -q -c fast -t "$disk" "$disk.img" >/dev/null
    for c in "$disk.qcow2" "$disk.vmdk" "$disk-split.vmdk" "$disk.vhdx" "$disk.vhd" "$disk-fixed.vhd" "$disk.E01"; do
      echo "$disk.img $c" >>containers.txt
    done
  done
  # An overlay that holds only what differs from its backing file.
  cp gpt.img gpt-base.img
  dd if=/dev/zero of=gpt-base.img bs=512 seek=2048 count="$e4" conv=notrunc status=none
  qemu-img convert -f raw -O qcow2 gpt-base.img gpt-base.qcow2
  qemu-img convert -f raw -O qcow2 -B gpt-base.qcow2 -F qcow2 gpt.img gpt-overlay.qcow2
  # A VMDK snapshot that holds the ext4 partition written into it.
  qemu-img convert -f raw -O vmdk gpt-base.img gpt-base.vmdk
  qemu-img create -q -f vmdk -b gpt-base.vmdk -F vmdk gpt-snapshot.vmdk
  qemu-io -f vmdk -c "write -s ext4.fs $((2048 * 512)) $(stat -c %s ext4.fs)" gpt-snapshot.vmdk >/dev/null
  rm gpt-base.img
  echo "gpt.img gpt-overlay.qcow2" >>containers.txt
  echo "gpt.img gpt-snapshot.vmdk" >>containers.txt
  # qemu-img times its key derivation by the thread's processor time, and on a
  # busy machine that reading can come back zero ("Unable to get accurate CPU
  # usage"): it is tried again before the whole set fails.
  for method in luks aes; do
    for try in 1 2 3 4 5; do
      if qemu-img create -q -f qcow2 --object secret,id=key,data=velk \
        -o "encrypt.format=$method,encrypt.key-secret=key$([ $method = luks ] && echo ,encrypt.iter-time=10)" \
        "locked-$method.qcow2" 4M; then
        break
      fi
      [ "$try" -lt 5 ] || exit 1
    done
  done
  # A header that says cluster size 2^255; a table cut off; a segment cut short.
  cp gpt.qcow2 garbled.qcow2
  printf '\377' | dd of=garbled.qcow2 bs=1 seek=23 conv=notrunc status=none
  head -c 2000000 gpt.vhdx >cut.vhdx
  head -c $(( $(stat -c %s gpt.E01) / 2 )) gpt.E01 >cut-short.E01
fi
ls
