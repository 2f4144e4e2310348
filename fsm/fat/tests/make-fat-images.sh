#!/usr/bin/env bash
# Makes the FAT12, FAT16 and FAT32 test images with mkfs.fat and mtools into
# the folder given as $1: a few hundred files, fragmented files and a
# fragmented directory (the volume is filled, every other file deleted, then
# files and directory entries are written into the holes), an empty file and
# names outside ASCII; and a FAT32 smaller than the cluster-count rule allows
# (small32.img), which mtools will not write, filled through fusefat (root and
# FUSE). With each <name>.img, what the peer tools say of it:
#   <name>.mshowfat  mshowfat of every file and directory mdir lists
#   <name>.fsck      fsck.fat -n (-v for small32): files and clusters in use
#   <name>.minfo     minfo: the boot sector's fields
# fsm/core/tests/remake-images.sh runs it and commits the result compressed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
[ "$(id -u)" -eq 0 ] && [ -c /dev/fuse ] || { echo "needs root and /dev/fuse: fusefat fills small32.img" >&2; exit 1; }
mkdir -p "$out"
cd "$out"
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
source "$here/../../core/tests/scratch.sh"
source "$here/../../core/tests/content.sh"
rm -rf ./*.img ./*.mshowfat ./*.fsck ./*.minfo

# name, FAT bits, size in KiB, size of the filler files in KiB
make_image() {
    local image=$1 bits=$2 kib=$3 fill=$4
    rm -f "$image"
    mkfs.fat -C -F "$bits" -s 1 -S 512 -n "VELK$bits" -i 1234ABCD "$image" "$kib" >/dev/null
    local m=(-i "$image")
    mmd "${m[@]}" ::/docs ::/frag ::/fill ::/docs/deep ::/docs/deep/er
    : >"$work/empty.txt"
    mcopy "${m[@]}" "$work/empty.txt" ::/empty.txt
    stamped small 1500 >"$work/small"
    mcopy "${m[@]}" "$work/small" "::/ünï cödé.txt"
    mcopy "${m[@]}" "$work/small" "::/docs/日本語のファイル名.dat"
    mcopy "${m[@]}" "$work/small" ::/docs/deep/er/bottom.txt
    local files=()
    for i in $(seq 1 40); do
        stamped "doc$i" $((i * 97)) >"$work/doc$i.txt"
        files+=("$work/doc$i.txt")
    done
    mcopy "${m[@]}" "${files[@]}" ::/docs/
    mcopy "${m[@]}" "$work/small" ::/frag/first.txt
    # Fill to the last cluster, then free every other filler.
    stamped filler $((fill * 1024)) >"$work/filler"
    local count=$(( kib / fill + 2 )) fillers=()
    for i in $(seq -w 1 "$count"); do
        cp "$work/filler" "$work/f$i"
        fillers+=("$work/f$i")
    done
    mcopy "${m[@]}" "${fillers[@]}" ::/fill/ 2>/dev/null || true
    local odd=()
    for i in $(seq -w 1 2 "$count"); do odd+=("::/fill/f$i"); done
    mdel "${m[@]}" "${odd[@]}" 2>/dev/null || true
    # The directory grows into the holes while its files take clusters too.
    files=()
    for i in $(seq 1 150); do
        stamped "entry$i" $(( (i % 7) * 300 + 1 )) >"$work/entry-with-a-long-name-$i.txt"
        files+=("$work/entry-with-a-long-name-$i.txt")
    done
    mcopy "${m[@]}" "${files[@]}" ::/frag/
    stamped big $((fill * 1024 * 3 + 5000)) >"$work/big"
    mcopy "${m[@]}" "$work/big" ::/big1.bin
    mcopy "${m[@]}" "$work/big" ::/docs/big2.bin

    local name=${image%.img} paths
    mapfile -t paths < <(mdir "${m[@]}" -/ -b ::/ | sed 's|/$||')
    mshowfat "${m[@]}" "${paths[@]}" >"$name.mshowfat"
    fsck.fat -n "$image" >"$name.fsck" || true
    minfo "${m[@]}" >"$name.minfo"
}

make_image fat12.img 12 2048 32
make_image fat16.img 16 16384 128
make_image fat32.img 32 40960 256

# 64,496 clusters as mkfs.fat -F 32 makes it on 32 MiB: fewer than the
# cluster-count rule gives FAT32.
truncate -s 32M small32.img
mkfs.fat -F 32 -n SMALL32 small32.img >/dev/null
fusefat -o rw+ small32.img "$mnt"
mountpoint -q "$mnt"
mkdir -p "$mnt/docs/deep"
for i in $(seq 1 40); do stamped "/docs/f$i.txt" $((i * 700)) >"$mnt/docs/f$i.txt"; done
stamped /big.bin 300000 >"$mnt/big.bin"
for i in $(seq 1 20); do rm "$mnt/docs/f$((i * 2)).txt"; done
stamped /docs/deep/late.bin 90000 >"$mnt/docs/deep/late.bin"
fusermount -u "$mnt"
fsck.fat -n -v small32.img >small32.fsck
