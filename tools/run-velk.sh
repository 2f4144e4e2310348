#!/usr/bin/env bash
# Installs what the build needs, builds, and measures this machine's fixed
# volumes; when none can be read, the shipped demonstration volume instead.
# stdout carries velk's result alone (one JSON document with --json); the
# build's output goes to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh >&2
cmake -S . -B build -G Ninja >&2
ninja -C build >&2
exec bash tools/scan-or-demo.sh build "$@"
