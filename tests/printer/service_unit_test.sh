#!/usr/bin/env bash
# systemd-analyze verify finds nothing wrong in the service unit, with its
# program at the path the unit names.
#   service_unit_test.sh UNIT PRINTER
set -euo pipefail
unit=$1 printer=$2
command -v systemd-analyze >/dev/null || { echo "skipped: no systemd-analyze"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
program=$(sed -n 's|^ExecStart=\([^ ]*\).*|\1|p' "$unit")
[ -n "$program" ] || { echo "FAIL: the unit starts no program"; exit 1; }
# The unit as installed, pointing at the built program.
sed "s|^ExecStart=$program|ExecStart=$printer|" "$unit" >"$work/dotplan-printer.service"
grep -q "^DynamicUser=yes" "$unit" || { echo "FAIL: the service does not run as a user of its own"; exit 1; }
grep -q "^StateDirectory=dotplan-printer" "$unit" || { echo "FAIL: the service keeps no state in /var/lib"; exit 1; }
# The manual page is the package's, not installed here.
if ! out=$(systemd-analyze verify --man=no "$work/dotplan-printer.service" 2>&1); then
    echo "$out"
    echo "FAIL: systemd-analyze verify"
    exit 1
fi
[ -z "$out" ] || { echo "$out"; echo "FAIL: systemd-analyze verify warns"; exit 1; }
echo "the service unit verifies"
