#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
set -euo pipefail
PACKAGES=(
  build-essential
  cmake
  ninja-build
  pkg-config
  git
  googletest
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libext2fs-dev
  e2fsprogs
  ntfs-3g
  ntfs-3g-dev
  fuse3
  dosfstools
  mtools
  fusefat
  exfatprogs
  exfat-fuse
  xfsprogs
  clang
  libclang-rt-dev
  libblkid-dev
  libsystemd-dev
  dbus-daemon
  python3-dbus
  python3-gi
  libqcow-dev
  libvmdk-dev
  libvhdi-dev
  libewf-dev
  qemu-utils
  ewf-tools
  fdisk
  gdisk
  nlohmann-json3-dev
  attr
  bc
  python3
  qt6-base-dev
  fonts-dejavu-core
  gdb
  libsqlite3-dev
  prometheus-node-exporter
  prometheus
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Everything there: nothing to do, whoever runs it.
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: these packages are missing: ${missing[*]}" >&2
  echo "install-deps.sh: run it as root (it uses apt-get), or install them yourself" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
