#!/usr/bin/env bash
# Makes the README's pictures of VelkLevel2: the main dialog and the results of
# a scan of the demonstration volume, in a real window on a virtual X screen.
# Needs Xvfb, xdotool and ImageMagick's import (apt-get install xvfb xdotool
# imagemagick). Usage: desktop/make-screenshots.sh [build folder] [output folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=${2:-$root/desktop/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "make-screenshots.sh: $tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb=
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp "$root/velk/demo/demo.vscript" "$work/"
printf 'C\tfixed\tVelkScript\tDemo\t1A2B3C4D\t2147483648\t1073741824\t%s/demo.vscript\n' "$work" >"$work/table.txt"
mkdir -p "$work/home"

# A free display number.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$display"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

HOME="$work/home" VELKLEVEL2_CONFIG_DIR="$work/config" VELKLEVEL2_VOLUME_TABLE="$work/table.txt" \
  VELKLEVEL2_WEB_BASE=http://127.0.0.1:9 LD_LIBRARY_PATH="$build/bin/scripted" \
  "$build/bin/VelkLevel2" >"$work/log" 2>&1 &
app=$!

# Waits for a window with the title given and prints its id.
window() {
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n 1) && [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  echo "make-screenshots.sh: no window \"$1\"" >&2
  cat "$work/log" >&2
  exit 1
}

main=$(window VelkLevel2)
sleep 1
import -window "$main" "$out/main-dialog.png"
# Enter presses "Get velk level"; the results open when the scan has ended.
xdotool windowfocus --sync "$main" key Return
for _ in $(seq 100); do
  [ "$(xdotool search --onlyvisible --name '^VelkLevel2$' | wc -l)" -ge 2 ] && break
  sleep 0.1
done
results=$(xdotool search --onlyvisible --name '^VelkLevel2$' | grep -v "^$main\$" | tail -n 1)
[ -n "$results" ] || { echo "make-screenshots.sh: the results did not open" >&2; exit 1; }
sleep 1
import -window "$results" "$out/results-dialog.png"
echo "$out/main-dialog.png"
echo "$out/results-dialog.png"
