#!/usr/bin/env bash
# The conformance suites of the print system's ipptool (cups-ipp-utils):
# ipp-1.1.test, ipp-2.0.test and ipp-everywhere.test, each run with -t and
# a small PWG raster page as its document, against a printer of each
# driver; every test of every suite must pass.
#   ipptool_suites_test.sh PRINTER MAKE_PAGE DOTPLAN DOTVIEW
set -euo pipefail
make_page=$2 dotview=$4
. "$(dirname "$0")/printer_harness.sh"
harness_start "$1"
suites=/usr/share/cups/ipptool
for s in ipp-1.1.test ipp-2.0.test ipp-everywhere.test; do
    [ -f "$suites/$s" ] || fail "no $suites/$s (the package cups-ipp-utils)"
done

start_server
mkdir -p "$work/out/p300" "$work/out/p600"
[ -z "$server_user" ] || chown "$server_user" "$work/out/p300" "$work/out/p600"
add_printer p300 dotplan_300dpi "file://$work/out/p300?ext=cmy"
add_printer p600 dotplan_600x300dpi "file://$work/out/p600?ext=cmy"
# A small page at each driver's resolution.
"$make_page" 300 150 300 "$work/p300.pwg" "$work/p300.tif"
"$make_page" 150 150 600 "$work/p600.pwg" "$work/p600.tif"

# The suites expect a printer that has been up for a second at least.
up_time() {
    ipptool -T 10 "$(printer_uri "$1")" /dev/stdin 2>/dev/null <<'TEST' | sed -n '3s/ *$//p'
{
    OPERATION Get-Printer-Attributes
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR keyword requested-attributes printer-up-time
    STATUS successful-ok
    DISPLAY printer-up-time
}
TEST
}
for name in p300 p600; do
    for i in $(seq 1 50); do
        [ "$(up_time $name)" -gt 0 ] 2>/dev/null && break
        sleep 0.1
    done
done

failed=
for name in p300 p600; do
    for s in ipp-1.1.test ipp-2.0.test ipp-everywhere.test; do
        if ipptool -T 30 -t -f "$work/$name.pwg" "$(printer_uri $name)" "$suites/$s" >"$work/log/$name-$s.txt" 2>&1; then
            echo "$name $s: $(grep -c '\[PASS\]' "$work/log/$name-$s.txt") tests passed"
        else
            echo "--- $name $s"
            grep -B1 -A8 '\[FAIL\]' "$work/log/$name-$s.txt" | head -60
            failed=yes
        fi
    done
done
[ -z "$failed" ] || fail "a suite failed"
# The suites' print jobs reached the devices as dot files.
for name in p300 p600; do
    files=("$work/out/$name"/*.cmy)
    [ -f "${files[0]}" ] || fail "no output of the suites' jobs on $name"
    "$dotview" "${files[@]}" >"$work/log/view-$name.txt" || { cat "$work/log/view-$name.txt"; fail "dotview refused the output of $name"; }
done
grep -q "600 x 300 dpi" "$work/log/view-p600.txt" || fail "the 600x300 printer did not print at 600 dpi across"
echo "the three suites pass on both drivers"
