#!/usr/bin/env bash
# Makes the XFS test images into the folder given as $1 with mkfs.xfs and the
# kernel's XFS on a loop mount, as root, then records what the peer tools say
# of each, which the tests hold the reader to:
#   <image>          the volume
#   <image>.bmap     xfs_bmap (xfs_io's bmap) of every file and directory,
#                    read through the kernel from a read-only mount
#   <image>.list     the kinds and paths the kernel shows
#   <image>.files/   the tree itself, to compare the bytes at each extent with
#   <image>.xfsdb    xfs_db: the superblock's size and block size, freesp's
#                    summary, and the inode number of /docs/doc5.txt
#   xfs4k.img.blocktrash-<seed>   the bytes xfs_db's blocktrash changed in a
#                    copy of xfs4k.img (seeds 1 to 16), "offset value" a line
#
#   xfs4k.img   4 KiB blocks, reflink on (a reflinked copy, partly rewritten)
#   xfs1k.img   1 KiB blocks (4 KiB directory blocks over four), reflink off
#
# Each holds short-form, single-block and leaf directories, empty, sparse and
# extended files, short and long symlinks, a file with attributes in blocks,
# names outside ASCII, and two files written a block at a time in turns (each
# in hundreds of extents: a block-map B+tree). Images under 300 MB need the
# variables fstests sets for mkfs.xfs. Exit status 77: no root or loop device.
# fsm/core/tests/remake-images.sh runs it and commits the result compressed.
# With a second argument N, makes instead xfs<N>.img of N small files in
# folders of 500 (4 KiB blocks) with the same records: too big to commit, it
# is made when its test runs, as root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
many=${2:-}
mkdir -p "$out"
cd "$out"
if [ "$(id -u)" -ne 0 ] || ! command -v losetup >/dev/null || ! command -v mkfs.xfs >/dev/null ||
    ! command -v xfs_io >/dev/null; then
    echo "needs root, losetup, mkfs.xfs and xfs_io" >&2
    exit 77
fi
source "$here/../../core/tests/scratch.sh"
source "$here/../../core/tests/content.sh"
export TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1 LC_ALL=C.UTF-8

mount_image() {
    if ! mount -o "loop,$2" "$1" "$mnt" 2>"$work/mount.err"; then
        echo "cannot mount $1 through a loop device: $(cat "$work/mount.err")" >&2
        exit 77
    fi
}

# The oracle, read through the kernel from a read-only mount.
read_back() {
    local image=$1
    mount_image "$image" ro
    (cd "$mnt" && find . -xdev -mindepth 1 -printf '%y %P\n' | sort) >"$image.list"
    # One xfs_io for every file: its bmap prints the path, then the extents in
    # 512-byte units. Its command line has no quoting: a name with a blank gets
    # an xfs_io of its own.
    (cd "$mnt" && find . -xdev -mindepth 1 \( -type f -o -type d \) -printf '%P\n' | grep -v ' ' |
        sed 's/^/open -r /; s/$/\nbmap\nclose/' | xfs_io -r .) >"$image.bmap"
    (cd "$mnt" && find . -xdev -mindepth 1 \( -type f -o -type d \) -name '* *' -printf '%P\0' |
        xargs -0 -r -n 1 xfs_io -r -c bmap) >>"$image.bmap"
    rm -rf "$image.files"
    [ -z "$many" ] && cp -a "$mnt/." "$image.files/"
    umount "$mnt"
    xfs_db -r -c 'sb 0' -c 'p dblocks blocksize' -c 'freesp -s' "$image" >"$image.xfsdb"
    [ -n "$many" ] || xfs_db -r -c 'path /docs/doc5.txt' -c 'print v3.inumber' "$image" >>"$image.xfsdb"
}

# name, size in MiB, mkfs.xfs options
make_image() {
    local image=$1 mib=$2
    shift 2
    rm -rf "$image" "$image".*
    truncate -s "${mib}M" "$image"
    mkfs.xfs -q -f -L VELKXFS -m uuid=1234abcd-5678-4def-8123-456789abcdef "$@" "$image"
    # Speculative preallocation off: a file written a block at a time grows a block at a time.
    mount_image "$image" allocsize=4k
    mkdir -p "$mnt/docs/deep/er" "$mnt/frag" "$mnt/wide"
    : >"$mnt/empty.txt"
    stamped "/ünï cödé.txt" 1500 >"$mnt/ünï cödé.txt"
    stamped /docs/日本語のファイル名.dat 1500 >"$mnt/docs/日本語のファイル名.dat"
    stamped /docs/deep/er/bottom.txt 1500 >"$mnt/docs/deep/er/bottom.txt"
    for i in $(seq 1 40); do stamped "/docs/doc$i.txt" $((i * 397)) >"$mnt/docs/doc$i.txt"; done
    for i in $(seq 1 600); do
        stamped "/wide/$i" $(((i % 5) * 700 + 1)) >"$mnt/wide/entry-with-a-rather-long-name-$i.txt"
    done
    ln -s docs/doc1.txt "$mnt/short-link"
    ln -s "$(printf 'd%.0s' $(seq 1 200))/$(printf 'e%.0s' $(seq 1 200))/target" "$mnt/long-link"
    xfs_io -f -c "pwrite -q 0 8k" -c "pwrite -q 1m 8k" "$mnt/sparse.bin"
    stamped /extended.bin 100 >"$mnt/extended.bin"
    truncate -s 70000 "$mnt/extended.bin"
    setfattr -n user.note -v "$(head -c 3000 /dev/zero | tr '\0' n)" "$mnt/docs/doc2.txt"
    # Two files written a block at a time in turns, each block on disk at once.
    local bs
    bs=$(stat -f -c %S "$mnt")
    {
        echo "open -f $mnt/frag/b"
        for i in $(seq 0 399); do
            echo "file 0"; echo "pwrite -q -S $((i % 200 + 1)) $((i * bs)) $bs"; echo "fsync"
            echo "file 1"; echo "pwrite -q -S $((i % 100 + 7)) $((i * bs)) $bs"; echo "fsync"
        done
    } | xfs_io -f "$mnt/frag/a" >/dev/null
    if xfs_info "$mnt" | grep -q 'reflink=1'; then
        cp --reflink=always "$mnt/frag/a" "$mnt/frag/a-copy"
        xfs_io -c "pwrite -q -S 9 0 $((bs * 3))" -c fsync "$mnt/frag/a-copy"
    fi
    sync
    umount "$mnt"
    read_back "$image"
}

# N files of 900 to 4500 bytes in folders of 500.
make_many() {
    local files=$1 image=xfs$1.img d f
    rm -rf "$image" "$image".*
    truncate -s 1G "$image"
    mkfs.xfs -q -f -L MANY "$image"
    mount_image "$image" rw
    mkdir "$mnt/dir1"
    for s in 1 2 3 4 5; do stamped "/src$s" $((s * 900)) >"$work/src$s"; done
    for f in $(seq 1 500); do cp "$work/src$((f % 5 + 1))" "$mnt/dir1/file-$f.txt"; done
    for d in $(seq 2 $((files / 500))); do cp -r "$mnt/dir1" "$mnt/dir$d"; done
    umount "$mnt"
    read_back "$image"
}

if [ -n "$many" ]; then
    make_many "$many"
else
    make_image xfs4k.img 48 -b size=4096 -m reflink=1
    make_image xfs1k.img 32 -b size=1024 -m reflink=0
    # Metadata trashed at random: only the changed bytes are kept, which the
    # damage test puts back into a copy of xfs4k.img.
    for seed in $(seq 1 16); do
        cp --sparse=always xfs4k.img "$work/trash.img"
        xfs_db -x -c blockget -c "blocktrash -s $seed -n 40 -3" "$work/trash.img" >/dev/null
        { cmp -l xfs4k.img "$work/trash.img" || true; } |
            perl -lane 'print $F[0] - 1, " ", oct($F[2])' >"xfs4k.img.blocktrash-$seed"
        [ -s "xfs4k.img.blocktrash-$seed" ]
    done
fi
