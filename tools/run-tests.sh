#!/usr/bin/env bash
# Installs what the build needs, builds everything with warnings as errors,
# builds the file-system readers' fuzz targets with clang and gives each a short
# run, then runs every test. VELK_SANITIZE=1 also runs every test in a tree
# built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DVELK_WERROR=ON "$@"
}

configure build
ninja -C build

# Fuzz targets, each run briefly from its seed corpus (written into a fresh
# temporary folder by the target's seed script), so that a reader change that
# breaks them shows here and the runs reach past the boot sectors; long runs
# are done by hand.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELK_FUZZERS=ON -DVELK_BENCHMARKS=OFF
declare -A seeds=(
  [fat_fuzz]=fsm/fat/fuzz/make-seeds.sh
  [exfat_fuzz]=fsm/exfat/fuzz/make-seeds.sh
  [ext4_fuzz]=fsm/ext4/fuzz/make-seeds.sh
  [ntfs_fuzz]=fsm/ntfs/fuzz/make-seeds.sh
  [ntfs_record_fuzz]=fsm/ntfs/fuzz/make-record-seeds.sh
  [xfs_fuzz]=fsm/xfs/fuzz/make-seeds.sh
  [disk_layout_fuzz]=platform/fuzz/make-seeds.sh
)
fuzzers=(fat_fuzz exfat_fuzz ext4_fuzz ntfs_fuzz ntfs_record_fuzz xfs_fuzz disk_layout_fuzz)
ninja -C build-fuzz "${fuzzers[@]}"
for fuzzer in "${fuzzers[@]}"; do
  corpus=$(mktemp -d)
  bash "${seeds[$fuzzer]}" "$corpus" >/dev/null
  # libntfs-3g leaks inside some failed mounts; that is not ours to find here.
  status=0
  ASAN_OPTIONS=detect_leaks=0 "build-fuzz/bin/$fuzzer" -max_total_time=20 -print_final_stats=1 "$corpus" \
    >"$corpus.log" 2>&1 || status=$?
  echo "$fuzzer: $(grep -E '^stat::number_of_executed_units' "$corpus.log" || echo 'no statistics');" \
    "$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$corpus.log" | tail -n 1)"
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$corpus.log"
    exit "$status"
  fi
  rm -rf "$corpus" "$corpus.log"
done

# The sidebar plug-in's monitor and acquisition worker, the desktop program's
# scan worker with Stop and Close, and the exFAT walk's directory reader share
# state across threads: their tests also run under ThreadSanitizer.
configure build-tsan -DVELK_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread
ninja -C build-tsan gds_tests desktop_tests VelkLevel2 mountx vk2eng fsm_scripted exfat_tests
suppressions="$PWD/tools/tsan-qt.supp"
(cd build-tsan && TSAN_OPTIONS="suppressions=$suppressions" \
  ctest --output-on-failure -R '^(gds_tests\.|desktop_tests$)')
# The exFAT walk reads directories ahead on a thread of its own.
# Its images come from the test's fixture, unpacked first.
(cd build-tsan && ctest --output-on-failure -R '^exfat_images$' && ./bin/exfat_tests --gtest_filter='ExfatDamageTest.*')

# Every test of a tree, then every one that skipped, by name: a test that
# needs root, FUSE or a display and did not get it proves nothing, and says so.
run_tests() {
  local dir=$1 results="$1/test-results"
  rm -rf "$results"
  mkdir -p "$results"
  (cd "$dir" && GTEST_OUTPUT="xml:$PWD/test-results/" ctest --output-on-failure --timeout 900) 2>&1 |
    tee "$results/ctest.log"
  local cases scripts
  cases=$(cat "$results"/*.xml 2>/dev/null | grep -o '<testcase name="[^"]*"[^>]*result="skipped"[^>]*classname="[^"]*"' |
    sed -E 's/<testcase name="([^"]*)".*classname="([^"]*)"/\2.\1/' | sort -u || true)
  scripts=$(grep -oE 'Test +#[0-9]+: [^ ]+ \.+\*+Skipped' "$results/ctest.log" | awk '{print $3}' | sort -u || true)
  echo "$dir: $(printf '%s' "$cases" | grep -c . || true) test cases and $(printf '%s' "$scripts" | grep -c . || true) test programs skipped"
  [ -z "$cases$scripts" ] || printf '  skipped: %s\n' $cases $scripts
}

if [ "${VELK_SANITIZE:-0}" = 1 ]; then
  configure build-asan -DVELK_SANITIZE=ON -DVELK_BENCHMARKS=OFF
  ninja -C build-asan
  run_tests build-asan
fi
run_tests build
