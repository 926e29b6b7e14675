#!/usr/bin/env bash
# The print system prints through the application with no driver of ours:
# a private cupsd (its own folders in the scratch folder, listening on a
# Unix socket there) gets a queue made with lpadmin -m everywhere for each
# driver's printer, and a three-page PDF printed on each comes out as three
# dot files that pass dotview. The 600x300 dpi printer gets 600x600 dpi
# Apple raster from the print system and prints every second row.
#   cupsd_everywhere_queue_test.sh PRINTER MAKE_PAGE DOTPLAN DOTVIEW
set -euo pipefail
dotview=$4
. "$(dirname "$0")/printer_harness.sh"
# cupsd runs as root and its backends as the user lp.
[ "$(id -u)" -eq 0 ] || { echo "skipped: a private cupsd needs root"; exit 77; }
harness_start "$1"

. "$(dirname "$0")/private_cupsd.sh"
harness_on_exit=cupsd_stop

start_server
for name in p300 p600; do
    mkdir -p "$work/out/$name"
    [ -z "$server_user" ] || chown "$server_user" "$work/out/$name"
done
add_printer p300 dotplan_300dpi "file://$work/out/p300?ext=cmy"
add_printer p600 dotplan_600x300dpi "file://$work/out/p600?ext=cmy"

# Three 4 x 2 in pages.
cat >"$work/pages.ps" <<'PS'
%!PS
<< /PageSize [288 144] >> setpagedevice
/label { % n
  /n exch def
  1 1 0.85 setrgbcolor 0 0 288 144 rectfill
  0 0.6 0.9 setrgbcolor 16 16 96 96 rectfill
  0.9 0.1 0.3 setrgbcolor 130 n 25 mul 40 40 rectfill
  0.1 0.1 0.1 setrgbcolor 200 20 n 20 mul 100 rectfill
  showpage
} def
1 label 2 label 3 label
PS
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o "$work/three.pdf" "$work/pages.ps" ||
    fail "Ghostscript could not write the PDF"
chmod 0644 "$work/three.pdf"

c=$work/cups
socket=$c/cups.sock
cupsd_start "$c" /usr/lib/cups debug || fail "no private cupsd"
show_cups_log() { cupsd_log "$c"; }

for name in p300 p600; do
    lpadmin -p "$name" -E -v "$(printer_uri $name)" -m everywhere -o printer-is-shared=false ||
        { show_cups_log; fail "lpadmin -m everywhere could not add $name"; }
    # The scheduler may take a moment to set up the queue's filters after
    # lpadmin returns: the job waits until the queue takes PDF.
    queue_uri="ipp://$(echo "$socket" | sed 's|/|%2F|g')/printers/$name"
    takes_pdf=
    for i in $(seq 1 300); do
        ipptool -T 5 -t "$queue_uri" /dev/stdin >"$work/log/formats.txt" 2>&1 <<'TEST' && { takes_pdf=yes; break; }
{
    OPERATION Get-Printer-Attributes
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR keyword requested-attributes document-format-supported
    STATUS successful-ok
    EXPECT document-format-supported WITH-VALUE "application/pdf"
}
TEST
        sleep 0.1
    done
    [ -n "$takes_pdf" ] || { cat "$work/log/formats.txt"; show_cups_log; fail "the queue $name does not take PDF"; }
    request=$(lp -d "$name" -o media=oe_4x2-label_4x2in "$work/three.pdf") || { show_cups_log; fail "lp refused the job on $name"; }
    cups_job=$(echo "$request" | sed -n 's/^request id is \([^ ]*\) .*/\1/p')
    number=${cups_job##*-}
    for i in $(seq 1 600); do
        lpstat -W not-completed -o "$name" | grep -q "^$cups_job " || break
        grep -q "\[Job $number\] Job stopped" "$c/log/error_log" && { show_cups_log; fail "job $cups_job was stopped"; }
        sleep 0.1
    done
    grep -q "\[Job $number\] Job completed\." "$c/log/error_log" || { show_cups_log; fail "job $cups_job did not complete"; }
    # The application's job, to its end.
    next_job "$name"
    wait_job "$name" "$job" completed 60 >/dev/null
    files=("$work/out/$name"/*.cmy)
    "$dotview" "${files[@]}" >"$work/log/view-$name.txt" || { cat "$work/log/view-$name.txt"; fail "dotview refused $name's output"; }
    grep -q "a job of 3 valid dot files" "$work/log/view-$name.txt" || { cat "$work/log/view-$name.txt"; fail "$name did not print 3 pages"; }
    grep "page 1 at offset" "$work/log/view-$name.txt" | sed 's/.*: page 1/page 1/'
done
grep -q "600 x 300 dpi, 600 rows of 2400 dots" "$work/log/view-p600.txt" ||
    fail "the 600x300 dpi printer did not print the 4 x 2 in page as 600 rows of 2400 dots"
grep -q "300 x 300 dpi, 600 rows of 1200 dots" "$work/log/view-p300.txt" ||
    fail "the 300 dpi printer did not print the 4 x 2 in page as 600 rows of 1200 dots"
echo "cupsd: both everywhere queues printed the PDF as 3 dot files"
