#!/usr/bin/env bash
# The print system's own filter chain without a scheduler: cupsfilter with a
# private cups-files.conf whose ServerBin holds the system's filters and
# ours, from a PDF of three labels and from a PNG, through the PPD's
# filters to dot files that dotview passes.
#   cupsfilter_chain_test.sh FILTER DOTVIEW PPD
set -euo pipefail
filter=$1 dotview=$2 ppd=$3
. "$(dirname "$0")/cups_harness.sh"
harness_start "$filter"
make_inputs
cupsfilter_config

# cupsfilter FILE OUTPUT [options]: the job's dot files into OUTPUT.
run_chain() {
    local input=$1 output=$2
    shift 2
    if ! cupsfilter -c "$work/cups-files.conf" -p "$ppd" -m printer/dotplan -e "$@" "$input" \
        >"$output" 2>"$output.log"; then
        tail -n 30 "$output.log"
        fail "cupsfilter $* $input failed"
    fi
    grep -q "rastertodotplan (PID [0-9]*) exited with no errors" "$output.log" ||
        { tail -n 30 "$output.log"; fail "rastertodotplan did not run or failed for $input"; }
}

# check_job OUTPUT PAGES PATTERN: dotview passes the job, which has PAGES
# pages, every one of them matching PATTERN.
check_job() {
    local output=$1 pages=$2 pattern=$3
    "$dotview" "$output" >"$output.view" || { cat "$output.view"; fail "dotview refused $output"; }
    if [ "$pages" -eq 1 ]; then
        grep -q ": valid dot file$" "$output.view" || { cat "$output.view"; fail "$output is not one dot file"; }
        grep -q -- "$pattern" "$output.view" || { cat "$output.view"; fail "$output: no line matches $pattern"; }
    else
        grep -q ": a job of $pages valid dot files, " "$output.view" ||
            { cat "$output.view"; fail "$output is not a job of $pages pages"; }
        [ "$(grep -c -- ": page [0-9]* at offset .*$pattern" "$output.view")" -eq "$pages" ] ||
            { cat "$output.view"; fail "$output: not every page matches $pattern"; }
    fi
    [ "$(grep -c "^PAGE: " "$output.log")" -eq "$pages" ] || fail "$output: not $pages PAGE: lines"
}

run_chain "$work/three.pdf" "$work/three.cmy" -o PageSize=w288h144
check_job "$work/three.cmy" 3 "revision 2, 300 x 300 dpi, 600 rows of 1200 dots, .* compression 2 (PackBits)"

run_chain "$work/three.pdf" "$work/three-600.cmy" -o PageSize=w288h144 -o Resolution=600x300dpi \
    -o DotCompression=Pairs -o InkPercent=80 -o TrimTop=0
check_job "$work/three-600.cmy" 3 "revision 1, 600 x 300 dpi, [0-9]* rows of 2400 dots, .* compression 1 (pair encoding)"

run_chain "$work/label.png" "$work/label.cmy" -o PageSize=w288h144
check_job "$work/label.cmy" 1 "  resolution    300 x 300 dpi"
grep -q "  dots per row  1200$" "$work/label.cmy.view" || { cat "$work/label.cmy.view"; fail "PNG label not 1200 dots across"; }
grep -q "  rows          600$" "$work/label.cmy.view" || { cat "$work/label.cmy.view"; fail "PNG label not 600 rows"; }
echo "cupsfilter chain: 3 jobs passed"
