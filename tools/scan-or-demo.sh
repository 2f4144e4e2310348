#!/usr/bin/env bash
# scan-or-demo.sh BUILD_DIR [velk scan options]: measures this machine's
# volumes with BUILD_DIR/bin/velk; when not one of them could be measured
# (none listed, or none readable), the shipped demonstration volume instead.
# Prints one result either way: a fallback never adds a second document.
set -euo pipefail
build=${1:?usage: scan-or-demo.sh BUILD_DIR [velk scan options]}
shift
cd "$(dirname "$0")/.."
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
"$build/bin/velk" scan --all "$@" >"$out" || status=$?
# 0 and 3 (measured, with warnings) are results; 2 is a usage error; 1 with a
# volume measured (text "Computation ..." or a JSON "interrupted" flag) is a
# result too, that names what failed.
if [ "$status" -ne 1 ] ||
   grep -qE '^  Computation (finished|interrupted)\.$|"interrupted": (true|false)' "$out"; then
  cat "$out"
  exit "$status"
fi
echo "scan-or-demo.sh: no volume of this machine could be measured; scanning the demonstration volume" >&2
rm -f "$out" # exec ends the shell without its EXIT trap
exec "$build/bin/velk" scan --plugins "$build/bin/scripted" --image velk/demo/demo.vscript "$@"
