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

# The service runs a parser of whatever is on the disks: systemd's own rating
# of its sandbox (0 safe .. 10 unsafe) stays at 2.0 or below.
security=$(SYSTEMD_UNIT_PATH="$units:" systemd-analyze security --offline=true --threshold=20 "$service" 2>&1) || {
  echo "$security" >&2
  echo "the service's exposure is above 2.0" >&2
  exit 1
}
echo "$security" | grep "Overall exposure level"

# The group the service writes the textfile folder through is the one its
# sysusers.d entry makes and its tmpfiles.d entry lets into that folder.
folder=/var/lib/prometheus/node-exporter
sysusers="$prefix/lib/sysusers.d/velklevel2.conf"
tmpfiles="$prefix/lib/tmpfiles.d/velklevel2.conf"
group=$(awk '$1 == "g" { print $2 }' "$sysusers")
[ -n "$group" ] || { echo "$sysusers makes no group" >&2; exit 1; }
grep -qx "SupplementaryGroups=disk $group" "$service" \
  || { echo "the service does not run in the groups disk and $group" >&2; exit 1; }
grep -qx "ReadWritePaths=$folder" "$service" || { echo "the service cannot write $folder" >&2; exit 1; }
grep -qx "a+ $folder - - - - group:$group:rwx" "$tmpfiles" \
  || { echo "$tmpfiles does not let $group into $folder:" >&2; cat "$tmpfiles" >&2; exit 1; }
# Both files parse: sysusers makes the group in a scratch root.
mkdir -p "$prefix/root/etc"
systemd-sysusers --root="$prefix/root" "$sysusers" >/dev/null 2>&1
grep -q "^$group:" "$prefix/root/etc/group" || { echo "systemd-sysusers did not make $group" >&2; exit 1; }
echo "units verified in $units"
