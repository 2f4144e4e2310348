#!/usr/bin/env bash
# Checks the alert rules and runs their unit tests with promtool. Skipped
# (status 77) where promtool is missing; Debian's package prometheus has it.
set -euo pipefail
command -v promtool >/dev/null || { echo "promtool is missing: skipped"; exit 77; }
folder=${1:-$(dirname "$0")}
rules="$folder/velklevel2.rules.yml"
tests="$folder/velklevel2.rules.test.yml"
promtool check rules "$rules"
# promtool tests only the alerts a test names: a new alert without one would pass unseen.
untested=()
for alert in $(sed -n 's/^ *- alert: *//p' "$rules"); do
  grep -q "alertname: $alert\$" "$tests" || untested+=("$alert")
done
[ ${#untested[@]} -eq 0 ] || { echo "no test evaluates ${untested[*]}" >&2; exit 1; }
promtool test rules "$tests"
