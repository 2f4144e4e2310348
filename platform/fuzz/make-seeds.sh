#!/usr/bin/env bash
# Seeds for disk_layout_fuzz in $1: small disks with an MBR (logical
# partitions in an extended one), a GPT, and file-system signatures made by
# the real tools at the partitions' starts.
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
truncate -s 2M "$work/ext4.fs" && mkfs.ext4 -q -F -b 1024 -L seed "$work/ext4.fs" >/dev/null
mkfs.fat -C -n SEED "$work/fat.fs" 1024 >/dev/null

truncate -s 4M "$out/mbr.seed"
sfdisk -q "$out/mbr.seed" >/dev/null <<TABLE
label: dos
start=64, size=2048, type=83
type=5
size=1024, type=6
size=1024, type=7
TABLE
dd if="$work/ext4.fs" of="$out/mbr.seed" bs=512 seek=64 count=8 conv=notrunc status=none

truncate -s 4M "$out/gpt.seed"
sgdisk -o -n 1:64:+1M -t 1:8300 -n 2:0:+1M -t 2:0700 "$out/gpt.seed" >/dev/null
dd if="$work/fat.fs" of="$out/gpt.seed" bs=512 seek=64 count=1 conv=notrunc status=none
ls -l "$out"
