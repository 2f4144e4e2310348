#!/usr/bin/env bash
# Makes the exFAT test images into the folder given as $1 with mkfs.exfat
# and the exFAT FUSE driver on a loop device (root): a few hundred files,
# fragmented files and a fragmented directory (fill the volume, delete every
# other file, then write into the holes), an empty file, a file extended by
# truncate, and names outside ASCII. With each <name>.img:
#   <name>.img.files  the final tree as the driver gave it back
#   <name>.dump       dump.exfat: clusters, free clusters, cluster size
#   <name>.fsck       fsck.exfat -n: directories and files
# fsm/core/tests/remake-images.sh runs it and commits the result compressed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
if [ "$(id -u)" -ne 0 ] || [ ! -e /dev/fuse ]; then
    echo "needs root, a loop device and /dev/fuse: mount.exfat-fuse fills the images" >&2
    exit 1
fi
mkdir -p "$out"
cd "$out"
source "$here/../../core/tests/scratch.sh"
source "$here/../../core/tests/content.sh"

# name, size in MiB, cluster size, size of the filler files in KiB
make_image() {
    local image=$1 mib=$2 cluster=$3 fill=$4
    rm -rf "$image" "$image.files"
    truncate -s "${mib}M" "$image"
    mkfs.exfat -c "$cluster" -L VELKEX "$image" >/dev/null
    tune.exfat -I 0x1234abcd "$image" >/dev/null
    dev=$(losetup -f --show "$image")
    mount.exfat-fuse "$dev" "$mnt"
    mountpoint -q "$mnt"
    mkdir -p "$mnt/docs/deep/er" "$mnt/frag" "$mnt/fill"
    : >"$mnt/empty.txt"
    stamped "/ünï cödé.txt" 1500 >"$mnt/ünï cödé.txt"
    stamped /docs/日本語のファイル名.dat 1500 >"$mnt/docs/日本語のファイル名.dat"
    stamped /docs/deep/er/bottom.txt 1500 >"$mnt/docs/deep/er/bottom.txt"
    for i in $(seq 1 40); do stamped "/docs/doc$i.txt" $((i * 97)) >"$mnt/docs/doc$i.txt"; done
    stamped /frag/first.txt 1500 >"$mnt/frag/first.txt"
    stamped /fill $((fill * 1024)) >"$work/filler"
    local i=0
    while cp "$work/filler" "$mnt/fill/f$i" 2>/dev/null; do i=$((i + 1)); done
    rm -f "$mnt/fill/f$i"
    for ((j = 0; j < i; j += 2)); do rm -f "$mnt/fill/f$j"; done
    for i in $(seq 1 150); do
        stamped "/frag/entry-with-a-long-name-$i.txt" $(( (i % 7) * 300 + 1 )) >"$mnt/frag/entry-with-a-long-name-$i.txt"
    done
    stamped /big1.bin $((fill * 1024 * 3 + 5000)) >"$mnt/big1.bin"
    sync
    stamped /docs/big2.bin $((fill * 1024 * 3 + 5000)) >"$mnt/docs/big2.bin"
    stamped /extended.bin 100 >"$mnt/extended.bin"
    truncate -s $((fill * 1024)) "$mnt/extended.bin"
    sync
    cp -a "$mnt/." "$image.files/"
    umount "$mnt"
    losetup -d "$dev"
    dev=
    dump.exfat "$image" >"${image%.img}.dump"
    fsck.exfat -n "$image" >"${image%.img}.fsck"
}

make_image exfat4k.img 16 4K 64
make_image exfat512.img 4 512 16
