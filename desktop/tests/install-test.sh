#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that the program, its
# libraries and plug-ins sit in one folder and find each other there.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
folder=$(dirname "$(find "$prefix" -type f -name VelkLevel2 | head -n 1)")
for f in VelkLevel2 libvelk_platform.so libvelk_gui.so mountx.so vk2eng.so fsm0.so fsm1.so fsm2.so fsm3.so fsm5.so fsm6.so MAPI32.so DBGHELP.so velk velk_pictures.so; do
  [ -e "$folder/$f" ] || { echo "install: $f is missing from $folder" >&2; exit 1; }
done
[ -L "$prefix/bin/VelkLevel2" ] || { echo "install: no $prefix/bin/VelkLevel2" >&2; exit 1; }
desktop="$prefix/share/applications/velklevel2.desktop"
grep -qx "Exec=$folder/VelkLevel2" "$desktop" || { echo "install: $desktop does not start $folder/VelkLevel2" >&2; exit 1; }
# The menu entry names its icon by theme name; both sizes are installed.
grep -qx "Icon=velklevel2" "$desktop" || { echo "install: $desktop names no icon velklevel2" >&2; exit 1; }
for size in 32x32 256x256; do
  icon="$prefix/share/icons/hicolor/$size/apps/velklevel2.png"
  [ -s "$icon" ] || { echo "install: no icon $icon" >&2; exit 1; }
done
if ldd "$folder/VelkLevel2" "$folder/velk" "$folder"/*.so | grep -q "not found"; then
  ldd "$folder/VelkLevel2" "$folder/velk" "$folder"/*.so | grep "not found" >&2
  exit 1
fi
echo "installed into $folder"
