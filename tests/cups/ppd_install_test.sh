#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR with the prefix /usr and checks
# the driver's place there: the filter in usr/lib/cups/filter, the PPD in
# usr/share/cups/model/dotplan, the filter's manual page in
# usr/share/man/man8, and cupstestppd, looking for the filter
# under that root (-R), finds no FAIL.
#   ppd_install_test.sh CMAKE BUILD_DIR PPD
set -euo pipefail
cmake=$1 build=$2 ppd=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root "$cmake" --install "$build" --prefix /usr >/dev/null
installed=$root/usr/share/cups/model/dotplan/dotplan.ppd
[ -x "$root/usr/lib/cups/filter/rastertodotplan" ] || { echo "FAIL: no filter in usr/lib/cups/filter"; exit 1; }
[ -f "$root/usr/share/man/man8/rastertodotplan.8" ] || { echo "FAIL: no rastertodotplan.8 in usr/share/man/man8"; exit 1; }
cmp "$installed" "$ppd" || { echo "FAIL: the installed PPD differs from $ppd"; exit 1; }
if ! cupstestppd -R "$root" "$installed" >"$root/report.txt"; then
    cat "$root/report.txt"
    echo "FAIL: cupstestppd failed"
    exit 1
fi
if grep -q "FAIL" "$root/report.txt"; then
    cat "$root/report.txt"
    echo "FAIL: cupstestppd reported a FAIL"
    exit 1
fi
cat "$root/report.txt"
