#!/usr/bin/env bash
# Times whole `velk scan --image` processes against a peer tool on the same
# image in the same run, interleaved (ours, peer, ours, peer, ...), warm cache,
# median of the runs, with each side's peak memory (/usr/bin/time %M, one more run):
#
#   ext4   e4defrag -c (on a read-only loop mount)
#   NTFS   ntfscluster -i
#   FAT32  fsck.fat -n
#   exFAT  fsck.exfat -n
#   XFS    xfs_db -r -c frag
#
# The images are built once into a cache folder with the real mkfs tools and
# the real drivers (ext4 and XFS on a loop mount, NTFS through ntfs-3g, exFAT through
# exfat-fuse, FAT32 through mtools), fragmented: the free space is filled with
# 256 KiB files and every other one deleted before the small files go in, and
# four big files then grow round-robin. Every file holds zeros, and the image
# is made sparse afterwards (fallocate --dig-holes), so the cache holds little
# more than the metadata (a few GiB for all eight images) while the volumes
# look full to every reader.
#
#   bench/run.sh [-b build] [-c cache] [-r runs] [-o image,image...] [-x other-build] [--build-only]
#   bench/run.sh --scale [-b build] [-c cache] [-r runs] [-o image,...] [--build-only]
#
# -x times a second build's velk in the same rounds (before and after a change)
# and adds its median and peak memory to each row.
# images: ext4-100k ext4-1m ntfs-100k ntfs-1m fat32-100k fat32-300k
#         exfat-100k exfat-300k xfs-100k xfs-1m (default: all)
#
# --scale: the same 100,000 files (not fragmented) on sparse volumes of
# 16 GiB, 1, 8 and 16 TiB (less 1 MiB; ext4, NTFS, exFAT) and FAT32 at its 2 TiB limit:
# time and peak memory of `velk scan --image` and of `velk list --all` with
# the image attached, each also as a multiple of the 16 GiB volume's figure.
# scale images: ext4-16g ext4-1t ext4-8t ext4-16t ntfs-16g ntfs-1t ntfs-8t
#         ntfs-16t exfat-16g exfat-1t exfat-8t exfat-16t fat32-16g fat32-2t
# cache:  $VELK_BENCH_CACHE or ~/.cache/velk-bench
#
# Needs root (loop mounts, FUSE), e2fsprogs, ntfs-3g, dosfstools, mtools,
# exfatprogs, exfat-fuse, xfsprogs and util-linux. Timings on a shared machine are noisy:
# the median of interleaved runs is what to compare.
set -euo pipefail
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1

here=$(dirname "$(realpath "$0")")
build=build
cache=${VELK_BENCH_CACHE:-$HOME/.cache/velk-bench}
runs=5
only="ext4-100k,ntfs-100k,fat32-100k,exfat-100k,xfs-100k,ext4-1m,ntfs-1m,fat32-300k,exfat-300k,xfs-1m"
build_only=0
scale=0
other=
while [ $# -gt 0 ]; do
    case $1 in
    -b) build=$2; shift 2 ;;
    -c) cache=$2; shift 2 ;;
    -r) runs=$2; shift 2 ;;
    -o) only=$2; shift 2 ;;
    -x) other=$(realpath "$2")/bin/velk; shift 2 ;;
    --build-only) build_only=1; shift ;;
    --scale) scale=1; only="ext4-16g,ext4-1t,ext4-8t,ext4-16t,ntfs-16g,ntfs-1t,ntfs-8t,ntfs-16t,exfat-16g,exfat-1t,exfat-8t,exfat-16t,fat32-16g,fat32-2t"; shift ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
done
build=$(realpath "$build")
cache=$(realpath -m "$cache")
mkdir -p "$cache"
velk=$build/bin/velk
[ "$(id -u)" -eq 0 ] || { echo "needs root (loop and FUSE mounts)" >&2; exit 1; }

mnt=
dev=
# The level history is written as a user's scan writes it, but into a scratch
# one: benchmark rounds are no scans of the user's volumes.
state=$(mktemp -d)
export XDG_STATE_HOME=$state
cleanup() {
    rm -rf "$state"
    if [ -n "$mnt" ]; then
        mountpoint -q "$mnt" && umount "$mnt"
        rmdir "$mnt" 2>/dev/null || true
    fi
    if [ -n "$dev" ]; then losetup -d "$dev" 2>/dev/null || true; fi
}
trap cleanup EXIT

# A local tree of N small files (900 to 4500 bytes of zeros) in folders of
# 500: mostly hard links (a real copy every 100 folders keeps each file under
# the link limit), so it costs little space.
make_tree() {
    local files=$1 tree=$cache/tree-$1 d base=dir1
    [ -d "$tree" ] && return
    rm -rf "$tree.tmp"
    mkdir -p "$tree.tmp/dir1"
    for s in 1 2 3 4 5; do head -c $((s * 900)) /dev/zero >"$tree.tmp/src$s"; done
    for f in $(seq 1 500); do ln "$tree.tmp/src$((f % 5 + 1))" "$tree.tmp/dir1/file-$f.txt"; done
    rm "$tree.tmp"/src*
    for d in $(seq 2 $((files / 500))); do
        if [ $((d % 100)) -eq 1 ]; then
            cp -a "$tree.tmp/$base" "$tree.tmp/dir$d"
            base=dir$d
        else
            cp -al "$tree.tmp/$base" "$tree.tmp/dir$d"
        fi
    done
    mv "$tree.tmp" "$tree"
}

# Puts the tree of $1 files on the mounted volume at $mnt as it is (the scale
# images: a volume of terabytes cannot be filled), else fragments it first.
fragment() {
    local files=$1
    mountpoint -q "$mnt" || { echo "$mnt is not mounted" >&2; exit 1; }
    if [ "$scale" -eq 1 ]; then
        make_tree "$files"
        cp -r "$cache/tree-$files" "$mnt/tree"
        sync
        return
    fi
    mkdir "$mnt/fill"
    head -c 262144 /dev/zero >"$cache/filler"
    local i=0
    # ext4 allocates the filler without writing it (unwritten extents).
    if [ "$(stat -f -c %T "$mnt")" = ext2/ext3 ]; then
        while fallocate -l 256K "$mnt/fill/f$i" 2>/dev/null; do i=$((i + 1)); done
        rm -f "$mnt/fill/f$i"
    else
        while cp "$cache/filler" "$mnt/fill/f$i" 2>/dev/null; do i=$((i + 1)); done
    fi
    rm -f "$cache/filler"
    (cd "$mnt/fill" && seq 0 2 $((i - 1)) | sed 's/^/f/' | xargs rm -f)
    # Then free every n-th of the rest until the tree and the big files fit.
    local need avail more
    need=$((files * 6 + 100 * 1024))
    avail=$(df -k --output=avail "$mnt" | tail -n 1)
    if [ "$avail" -lt "$need" ]; then
        more=$(((need - avail) / 256 + 1))
        (cd "$mnt/fill" && seq 1 2 $((i - 1)) | awk -v n="$more" -v total=$((i / 2)) \
            'BEGIN { step = total / n } NR >= next_pick && picked < n { print "f" $1; picked++; next_pick += step }' | xargs -r rm -f)
    fi
    make_tree "$files"
    cp -r "$cache/tree-$files" "$mnt/tree"
    for chunk in $(seq 1 16); do
        for b in 1 2 3 4; do
            head -c 1048576 /dev/zero | dd of="$mnt/big$b.bin" bs=1M oflag=append conv=notrunc,fsync status=none || true
        done
    done
    sync
}

# Size of each image: room for its files and as much again for the filler.
image_size() {
    case $1 in
    ext4-100k | ntfs-100k | fat32-100k | exfat-100k | xfs-100k) echo 1G ;;
    fat32-300k | exfat-300k) echo 3G ;;
    ext4-1m | ntfs-1m | xfs-1m) echo 8G ;;
    *-16g) echo 16G ;; *-1t) echo 1T ;; *-2t) echo 2T ;; *-8t) echo 8T ;;
    # 16 TiB less 1 MiB: an image file on ext4 stops short of 16 TiB, and NTFS
    # counts clusters in 32 bits.
    *-16t) echo $((16 * 1024 * 1024 * 1024 * 1024 - 1024 * 1024)) ;;
    esac
}
image_files() {
    case $1 in
    *-100k) echo 100000 ;;
    *-300k) echo 300000 ;;
    *-1m) echo 1000000 ;;
    *-16g | *-1t | *-2t | *-8t | *-16t) echo 100000 ;;
    esac
}

finish_image() {
    local name=$1 image=$cache/$1.img
    fallocate --dig-holes "$image.tmp"
    mv "$image.tmp" "$image"
    echo "built $image ($(du -h "$image" | cut -f1) on disk)" >&2
}

build_image() {
    local name=$1 image=$cache/$1.img files size
    [ -f "$image" ] && return
    files=$(image_files "$name")
    size=$(image_size "$name")
    echo "building $image (once; $files files)" >&2
    make_tree "$files"
    rm -f "$image.tmp"
    mnt=$(mktemp -d)
    case $name in
    ext4-*)
        truncate -s "$size" "$image.tmp"
        if [ "$scale" -eq 1 ]; then # as a user gets it
            mkfs.ext4 -q -F -E lazy_itable_init=1,lazy_journal_init=1,nodiscard -L BENCH "$image.tmp"
        else
            mkfs.ext4 -q -F -N $((files * 11 / 10 + 10000)) -L BENCH "$image.tmp"
        fi
        mount -o loop,noinit_itable "$image.tmp" "$mnt" # no zeroing of inode tables behind our back
        fragment "$files"
        umount "$mnt"
        ;;
    xfs-*)
        truncate -s "$size" "$image.tmp"
        mkfs.xfs -q -f -L BENCH "$image.tmp"
        mount -o loop "$image.tmp" "$mnt"
        fragment "$files"
        umount "$mnt"
        ;;
    ntfs-*)
        truncate -s "$size" "$image.tmp"
        mkntfs -F -Q -q -L BENCH "$image.tmp" >/dev/null 2>&1
        ntfs-3g "$image.tmp" "$mnt"
        fragment "$files"
        umount "$mnt"
        ;;
    exfat-*)
        truncate -s "$size" "$image.tmp"
        if [ "$scale" -eq 1 ]; then mkfs.exfat -L BENCH "$image.tmp" >/dev/null; else mkfs.exfat -c 4K -L BENCH "$image.tmp" >/dev/null; fi
        dev=$(losetup -f --show "$image.tmp")
        mount.exfat-fuse "$dev" "$mnt"
        fragment "$files"
        umount "$mnt"
        losetup -d "$dev"
        dev=
        ;;
    fat32-16g | fat32-2t)
        mkfs.fat -C -F 32 -n BENCH "$image.tmp" $(($(numfmt --from=iec "$size") / 1024)) >/dev/null
        make_tree "$files"
        mcopy -s -i "$image.tmp" "$cache/tree-$files" ::/tree
        ;;
    fat32-*)
        # No FAT driver in the kernel here: mtools writes the volume. Fill it
        # with 256 KiB files (hard links in a local folder), delete every
        # other one, then copy the tree and the big files into the holes.
        local kib=$(($(numfmt --from=iec "$size") / 1024)) work
        mkfs.fat -C -F 32 -s 8 -n BENCH "$image.tmp" "$kib" >/dev/null
        work=$(mktemp -d -p "$cache")
        head -c 262144 /dev/zero >"$work/filler"
        # As many fillers as leave room for the tree once half are deleted.
        local per=500 fills=$(((kib - files * 6 - 100 * 1024) / 256 * 2)) d
        [ "$fills" -le $((kib / 256 * 9 / 10)) ] || fills=$((kib / 256 * 9 / 10))
        mkdir "$work/fill"
        for d in $(seq 1 $(((fills + per - 1) / per))); do
            mkdir "$work/fill/d$d"
            for i in $(seq 1 $per); do ln "$work/filler" "$work/fill/d$d/f$i"; done
        done
        mcopy -s -i "$image.tmp" "$work/fill" ::/ 2>/dev/null || true
        local odd=()
        for d in $(seq 1 $(((fills + per - 1) / per))); do
            for i in $(seq 1 2 $per); do odd+=("::/fill/d$d/f$i"); done
        done
        mdel -i "$image.tmp" "${odd[@]}" 2>/dev/null || true
        mcopy -s -i "$image.tmp" "$cache/tree-$files" ::/tree
        head -c $((16 * 1024 * 1024)) /dev/zero >"$work/big"
        for b in 1 2 3 4; do mcopy -i "$image.tmp" "$work/big" "::/big$b.bin" 2>/dev/null || true; done
        rm -rf "$work"
        ;;
    esac
    rmdir "$mnt"
    mnt=
    finish_image "$name"
}

# Peak resident memory of one run of a command, in KiB.
peak_kib() {
    local out
    out=$(mktemp)
    /usr/bin/time -f %M -o "$out" "$@" >/dev/null 2>&1 || true
    tail -n 1 "$out"
    rm -f "$out"
}

target() {
    case $1 in
    ext4-100k) echo 20 ;; ntfs-100k) echo 4 ;; fat32-100k) echo 10 ;; exfat-100k) echo 2.5 ;;
    ext4-1m) echo 30 ;; ntfs-1m) echo 8 ;; fat32-300k) echo 15 ;; exfat-300k) echo 2.5 ;;
    xfs-100k | xfs-1m) echo 5 ;;
    esac
}

rows=()
measure() {
    local name=$1 image=$cache/$1.img peer files
    case $name in
    ext4-*) peer=(e4defrag -c) ;;
    ntfs-*) peer=(ntfscluster -i "$image") ;;
    fat32-*) peer=(fsck.fat -n "$image") ;;
    exfat-*) peer=(fsck.exfat -n "$image") ;;
    xfs-*) peer=(xfs_db -r -c frag "$image") ;;
    esac
    cat "$image" >/dev/null # warm the cache for everyone alike
    if ! files=$("$velk" scan --json --image "$image" | grep -o '"files_scanned": [0-9]*' | grep -o '[0-9]*$'); then
        echo "$name: our scan failed" >&2
        rows+=("| $name | - | failed | ${peer[0]} | | | | |")
        return
    fi
    if [ "${peer[0]}" = e4defrag ]; then
        mnt=$(mktemp -d)
        mount -o loop,ro "$image" "$mnt"
        peer+=("$mnt")
    fi
    # Times come from interleaved rounds in one timer process (bench/timed.py):
    # wrapping each run in `date` and /usr/bin/time added about 13 ms to every
    # run, ours and the peer's alike. Memory comes from one more run of each.
    local cmds=("$velk" scan --image "$image" -- "${peer[@]}") medians o p om pm extra=
    [ -z "$other" ] || cmds+=(-- "$other" scan --image "$image")
    mapfile -t medians < <(python3 "$here/timed.py" "$runs" "${cmds[@]}")
    [ "${#medians[@]}" -ge 2 ] || { echo "$name: timing failed" >&2; exit 1; }
    o=${medians[0]} p=${medians[1]}
    om=$(peak_kib "$velk" scan --image "$image")
    pm=$(peak_kib "${peer[@]}")
    if [ -n "$other" ]; then
        extra=" other build ${medians[2]} s, $(peak_kib "$other" scan --image "$image" | awk '{ printf "%.1f", $1 / 1024 }') MB |"
    fi
    if [ -n "$mnt" ]; then umount "$mnt"; rmdir "$mnt"; mnt=; fi
    rows+=("$(awk -v n="$name" -v f="$files" -v o="$o" -v p="$p" -v om="$om" -v pm="$pm" \
        -v peer="${peer[*]:0:2}" -v t="$(target "$name")" 'BEGIN {
            above = om * 1024 - 8 * 1024 * 1024
            per = above > 0 ? sprintf("%.0f", above / f) : "0"
            printf "| %s | %d | %.3f s | %s %.3f s | %.1fx (>= %sx) | %.1f / %.1f MB | %s |",
                n, f, o, peer, p, p / o, t, om / 1024, pm / 1024, per }')$extra")
    echo "${rows[-1]}" >&2
}

# The scale rows: a scan of the image, and a listing with it attached (in a
# scratch settings folder), each against the 16 GiB volume of its file system.
declare -A scan_s scan_mb
measure_scale() {
    local name=$1 image=$cache/$1.img base=${1%-*}-16g config medians ls lm
    config=$(mktemp -d)
    VELKLEVEL2_CONFIG_DIR=$config "$velk" attach "$image" >/dev/null
    mapfile -t medians < <(python3 "$here/timed.py" "$runs" "$velk" scan --image "$image" -- \
        /usr/bin/env VELKLEVEL2_CONFIG_DIR="$config" "$velk" list --all)
    [ "${#medians[@]}" -ge 2 ] || { echo "$name: timing failed" >&2; exit 1; }
    scan_s[$name]=${medians[0]}
    scan_mb[$name]=$(peak_kib "$velk" scan --image "$image")
    ls=${medians[1]}
    lm=$(VELKLEVEL2_CONFIG_DIR=$config peak_kib "$velk" list --all)
    rm -rf "$config"
    rows+=("$(awk -v n="$name" -v s="${scan_s[$name]}" -v m="${scan_mb[$name]}" -v bs="${scan_s[$base]:-}" \
        -v bm="${scan_mb[$base]:-}" -v ls="$ls" -v lm="$lm" 'BEGIN {
            rs = bs == "" ? "-" : sprintf("%.1fx", s / bs); rm = bm == "" ? "-" : sprintf("%.1fx", m / bm)
            printf "| %s | %.3f s (%s) | %.1f MB (%s) | %.3f s | %.1f MB |", n, s, rs, m / 1024, rm, ls, lm / 1024 }')")
    echo "${rows[-1]}" >&2
}

for f in "$velk" "$build/bin/vk2eng.so" "$build/bin/mountx.so" "$build/bin/fsm0.so" "$build/bin/fsm1.so" \
    "$build/bin/fsm3.so" "$build/bin/fsm5.so" "$build/bin/fsm6.so"; do
    [ -e "$f" ] || [ "$build_only" -eq 1 ] || { echo "build velk, vk2eng, mountx, fsm0, fsm1, fsm3, fsm5 and fsm6 in $build first" >&2; exit 1; }
done
IFS=, read -r -a images <<<"$only"
for name in "${images[@]}"; do
    [ -n "$(image_files "$name")" ] || { echo "unknown image $name" >&2; exit 2; }
    build_image "$name"
done
[ "$build_only" -eq 1 ] && exit 0
if [ "$scale" -eq 1 ]; then
    for name in "${images[@]}"; do measure_scale "$name"; done
    echo "| image (100,000 files) | scan (x 16 GiB) | scan peak (x 16 GiB) | list --all | list peak |"
    echo "|---|---|---|---|---|"
    printf '%s\n' "${rows[@]}"
    exit 0
fi
for name in "${images[@]}"; do measure "$name"; done

echo "| image | files | ours | peer | ratio (target) | peak memory ours / peer | ours: bytes per file above 8 MB |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
