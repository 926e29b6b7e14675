#!/usr/bin/env bash
# Jobs through every way in: ipptool's print-job.test with a PWG raster page
# (both drivers) and with a PNG, dotplan-printer submit with the vendor
# options, and a printer on a raw socket. Every output passes dotview and is
# byte for byte what dotplan writes for the same pixels with the same
# settings.
#   jobs_give_dotplan_bytes_test.sh PRINTER MAKE_PAGE DOTPLAN DOTVIEW
set -euo pipefail
make_page=$2 dotplan=$3 dotview=$4
. "$(dirname "$0")/printer_harness.sh"
harness_start "$1"
python=/usr/bin/python3
[ -x "$python" ] || python=python3

listener_pid=
stop_listener() {
    [ -n "$listener_pid" ] || return 0
    kill -TERM "$listener_pid" 2>/dev/null || true
    wait "$listener_pid" 2>/dev/null || true
    listener_pid=
}
harness_on_exit=stop_listener

start_server
for name in p300 p600; do
    mkdir -p "$work/out/$name"
    [ -z "$server_user" ] || chown "$server_user" "$work/out/$name"
done
add_printer p300 dotplan_300dpi "file://$work/out/p300?ext=cmy"
add_printer p600 dotplan_600x300dpi "file://$work/out/p600?ext=cmy"

# A 4 x 6 in label at 300 dpi, and a 2 x 6 in one at 600x300 dpi.
"$make_page" 1200 1800 300 "$work/page300.pwg" "$work/page300.tif" "$work/page300.png"
"$make_page" 600 1800 600 "$work/page600.pwg" "$work/page600.tif"
chmod 0644 "$work"/page*


# Prints FILE on printer NAME with print-job.test, waits for the job to
# complete, and moves its output to OUT.
expect_job() {
    local name=$1 file=$2 out=$3
    ipptool -T 30 -t -f "$file" "$(printer_uri "$name")" print-job.test >"$work/log/print-job.txt" 2>&1 ||
        { cat "$work/log/print-job.txt"; fail "print-job.test failed for $file on $name"; }
    next_job "$name"
    wait_job "$name" "$job" completed 60 >/dev/null
    collect "$name" "$out"
}
# Moves the only output file of printer NAME to OUT.
collect() {
    local files=("$work/out/$1"/*.cmy)
    [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ] || fail "not one output file on $1: ${files[*]}"
    mv "${files[0]}" "$2"
}
same_as_dotplan() {
    local out=$1 tiff=$2
    shift 2
    "$dotview" "$out" >"$work/log/view.txt" || { cat "$work/log/view.txt"; fail "dotview refused $out"; }
    "$dotplan" -I "$tiff" -O "$work/expected.cmy" "$@" >/dev/null || fail "dotplan $* failed on $tiff"
    cmp -s "$out" "$work/expected.cmy" || fail "$out is not what dotplan $* writes ($(stat -c %s "$out") and $(stat -c %s "$work/expected.cmy") bytes)"
    echo "$(basename "$out"): $(grep -E "^  (resolution|rows|dots per row)" "$work/log/view.txt" | tr -s ' ' | tr '\n' ','); the bytes of dotplan $*"
}

# PWG raster at each resolution, the printer's defaults (PackBits).
expect_job p300 "$work/page300.pwg" "$work/raster300.cmy"
same_as_dotplan "$work/raster300.cmy" "$work/page300.tif" -C 2
expect_job p600 "$work/page600.pwg" "$work/raster600.cmy"
same_as_dotplan "$work/raster600.cmy" "$work/page600.tif" -D 600 -C 2

# A PNG of the label's size at 300 dpi: PAPPL hands its pixels over as they are.
expect_job p300 "$work/page300.png" "$work/png300.cmy"
same_as_dotplan "$work/png300.cmy" "$work/page300.tif" -C 2

# submit, through the server's domain socket, with every vendor option and a
# lighter print-darkness: 70 of 100, 73 % ink.
as_server "$printer" submit -d p300 -o print-darkness=-30 -o dot-compression=pairs -o dot-make-black=40 \
    -o dot-add-white=20 -o dot-gamma=180 -o dot-trim=true -o dot-trim-top=5 -o dot-trim-bottom=10 \
    "$work/page300.pwg" >"$work/log/submit.txt" 2>&1 || { cat "$work/log/submit.txt"; fail "submit failed"; }
next_job p300
wait_job p300 "$job" completed 60 >/dev/null
collect p300 "$work/submit300.cmy"
same_as_dotplan "$work/submit300.cmy" "$work/page300.tif" -C 1 -P 73 -B 40 -W 20 -G 1.8 -H 5 -F 10

# print-quality high: the second halftoning method.
as_server "$printer" submit -d p300 -o print-quality=high "$work/page300.pwg" >"$work/log/submit.txt" 2>&1 ||
    { cat "$work/log/submit.txt"; fail "submit with print-quality=high failed"; }
next_job p300
wait_job p300 "$job" completed 60 >/dev/null
collect p300 "$work/high300.cmy"
same_as_dotplan "$work/high300.cmy" "$work/page300.tif" -C 2 -Q 2

# Printer defaults set with modify apply to a job that gives none.
as_server "$printer" modify -d p600 -o dot-gamma-default=220 -o print-darkness-default=-50 ||
    fail "modify could not set the defaults"
expect_job p600 "$work/page600.pwg" "$work/defaults600.cmy"
same_as_dotplan "$work/defaults600.cmy" "$work/page600.tif" -D 600 -C 2 -P 55 -G 2.2

# A JPEG (its pixels are not the TIFF's): a valid dot file of the label.
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=jpeg -r300 -g600x300 -o "$work/label.jpg" \
    -c "0 0.6 0.9 setrgbcolor 0 0 72 72 rectfill 0.9 0.1 0.3 setrgbcolor 72 0 72 72 rectfill showpage" ||
    fail "Ghostscript could not write the JPEG"
chmod 0644 "$work/label.jpg"
expect_job p300 "$work/label.jpg" "$work/jpeg300.cmy"
"$dotview" "$work/jpeg300.cmy" >"$work/log/view.txt" || { cat "$work/log/view.txt"; fail "dotview refused the JPEG's output"; }
grep -q "rows          1800" "$work/log/view.txt" || { cat "$work/log/view.txt"; fail "the JPEG was not printed on the 4 x 6 in label"; }
echo "jpeg300.cmy: a valid dot file of the 4 x 6 in label"

# The labels loaded: media-ready, set with modify, is what the printer reports.
as_server "$printer" modify -d p300 -o media-ready=oe_4x2-label_4x2in || fail "modify could not set media-ready"
ipptool -T 10 -t "$(printer_uri p300)" /dev/stdin >"$work/log/ready.txt" 2>&1 <<'TEST' ||
{
    OPERATION Get-Printer-Attributes
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR keyword requested-attributes media-ready,media-default
    STATUS successful-ok
    EXPECT media-ready WITH-VALUE "oe_4x2-label_4x2in"
}
TEST
    { cat "$work/log/ready.txt"; fail "media-ready is not the label set"; }
echo "media-ready: oe_4x2-label_4x2in"

# The test page, from the button of the printer's web page: a 4 x 2 in label
# (the one loaded) with dots of every ink.
curl -s -c "$work/cookies" "http://127.0.0.1:$port/p300" >"$work/log/page.html" || fail "the printer's web page did not load"
session=$(sed -n 's/.*name="session" value="\([^"]*\)".*/\1/p' "$work/log/page.html" | head -1)
grep -q 'value="print-test-page"' "$work/log/page.html" || fail "the printer's web page has no test page button"
curl -s -b "$work/cookies" -d "session=$session&action=print-test-page" "http://127.0.0.1:$port/p300" \
    >"$work/log/after.html" || fail "the test page button did not answer"
next_job p300
wait_job p300 "$job" completed 60 >/dev/null
collect p300 "$work/testpage.cmy"
"$dotview" "$work/testpage.cmy" >"$work/log/view.txt" || { cat "$work/log/view.txt"; fail "dotview refused the test page"; }
grep -q "rows          600" "$work/log/view.txt" && grep -q "dots per row  1200" "$work/log/view.txt" ||
    { cat "$work/log/view.txt"; fail "the test page is not a 4 x 2 in label"; }
for ink in cyan magenta yellow; do
    grep -Eq "^  $ink +[0-9.]+% of dots set \([1-9]" "$work/log/view.txt" || { cat "$work/log/view.txt"; fail "the test page has no $ink dots"; }
done
echo "test page: a 4 x 2 in label with dots of every ink"

# A raw socket printer: a listener on 127.0.0.1 takes the job.
"$python" "$(dirname "$0")/socket_listener.py" "$work/socket" "$work/socket.port" --count 1 --timeout 60 &
listener_pid=$!
for i in $(seq 1 100); do [ -s "$work/socket.port" ] && break; sleep 0.1; done
[ -s "$work/socket.port" ] || fail "the socket listener did not start"
add_printer sock dotplan_300dpi "socket://127.0.0.1:$(cat "$work/socket.port")"
ipptool -T 30 -t -f "$work/page300.pwg" "$(printer_uri sock)" print-job.test >"$work/log/print-job.txt" 2>&1 ||
    { cat "$work/log/print-job.txt"; fail "print-job.test failed on the socket printer"; }
next_job sock
wait_job sock "$job" completed 60 >/dev/null
# The device is closed once the printer has no more jobs; the listener then
# writes what it got.
for i in $(seq 1 100); do [ -f "$work/socket.1" ] && break; sleep 0.1; done
stop_listener
[ -f "$work/socket.1" ] || fail "the socket listener got no connection"
same_as_dotplan "$work/socket.1" "$work/page300.tif" -C 2
echo "every job gave dotplan's bytes"
