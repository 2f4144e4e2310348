#!/usr/bin/env bash
# Installs the build into a scratch prefix and has systemd-analyze check the
# service and timer there. Skipped (status 77) where systemd-analyze is missing.
set -euo pipefail
build=$1
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is missing: skipped"; exit 77; }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
units="$prefix/lib/systemd/system"
service="$units/velklevel2-metrics.service"
[ -x "$prefix/bin/velk" ] || { echo "no $prefix/bin/velk" >&2; exit 1; }
grep -qx "ExecStart=$prefix/lib[^ ]*/velklevel2/velk scan --prometheus /var/lib/prometheus/node-exporter/velklevel2.prom" "$service" \
  || { echo "the service does not start the installed velk:" >&2; cat "$service" >&2; exit 1; }
"$prefix/bin/velk" --version >/dev/null
# verify also loads the units they name; a private unit path keeps the
# machine's own units out of it.
out=$(SYSTEMD_UNIT_PATH="$units:" systemd-analyze verify "$service" "$units/velklevel2-metrics.timer" 2>&1) || {
  echo "$out" >&2
  exit 1
}
# verify prints its findings but succeeds on some of them: any line about our units is a fault.
if echo "$out" | grep -q "velklevel2-metrics"; then
  echo "$out" >&2
  exit 1
fi
echo "units verified in $units"
