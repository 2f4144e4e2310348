#!/usr/bin/env bash
# Scans every image of e2fsprogs' own test suite (tests/*/image.gz of its
# source package) with `velk scan --image` and tallies what came back: a level,
# a level with a warning (exit 3), or a clear failure (exit 1 with a status).
# A crash, a hang or a file system "not supported" is a fault, listed by name.
#
#   fsm/ext4/tests/e2fsprogs-corpus.sh [-b build] [TESTS-FOLDER]
#
# Without a folder it fetches the source package (`apt-get source e2fsprogs`,
# which needs deb-src in the apt sources) into a scratch folder.
set -uo pipefail
build=build
[ "${1:-}" = -b ] && { build=$2; shift 2; }
velk=$(realpath "$build")/bin/velk
[ -x "$velk" ] || { echo "build velk in $build first" >&2; exit 2; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tests=${1:-}
if [ -z "$tests" ]; then
    (cd "$scratch" && apt-get source -qq e2fsprogs >/dev/null 2>&1) || { echo "apt-get source e2fsprogs failed" >&2; exit 2; }
    tests=$(echo "$scratch"/e2fsprogs-*/tests)
fi
export XDG_STATE_HOME=$scratch/state
declare -A tally
faults=()
for gz in "$tests"/*/image.gz; do
    name=$(basename "$(dirname "$gz")")
    image=$scratch/$name.img
    gunzip -c "$gz" > "$image"
    out=$(timeout 60 "$velk" scan --no-history --image "$image" 2>&1)
    code=$?
    case $code in
    0) kind="level" ;;
    3) kind="level with a warning" ;;
    1) kind="failed: $(printf '%s\n' "$out" | grep -o 'status [0-9]*' | head -n 1)"
       [ -n "${VERBOSE:-}" ] && printf '%s: %s\n' "$name" "$(printf '%s' "$out" | grep -m1 status)" >&2 ;;
    *) kind="FAULT (exit $code)"; faults+=("$name: exit $code") ;;
    esac
    # An external journal (jbd) is a device of its own with no files in it.
    if printf '%s' "$out" | grep -q "not supported" && ! printf '%s' "$out" | grep -q "jbd is not supported"; then
        faults+=("$name: not supported")
    fi
    tally[$kind]=$((${tally[$kind]:-0} + 1))
    rm -f "$image"
done
for kind in "${!tally[@]}"; do printf '%5d  %s\n' "${tally[$kind]}" "$kind"; done | sort -rn
if [ ${#faults[@]} -gt 0 ]; then
    printf 'fault: %s\n' "${faults[@]}"
    exit 1
fi
