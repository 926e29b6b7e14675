#!/usr/bin/env bash
# The driver's own options must leave the print system's raster alone: the
# PPD's choices are read by rastertodotplan only, so the raster that CUPS's
# and cups-filters' filters make from a PNG, a JPEG and a PDF is the same
# with every choice of every option as without it. Resolution and the page
# size are meant to change it and are left out. As a check that a clash
# would show, CUPS's own gamma option must change the PNG's and the JPEG's
# raster. Nor may any keyword be a name that the print system's filters
# and libraries hold (in any case, as cupsGetOption compares), whether or
# not it changes these inputs: CUPS's own cups* keywords are meant for it.
#   raster_options_test.sh FILTER PPD
set -euo pipefail
filter=$1 ppd=$2
. "$(dirname "$0")/cups_harness.sh"
harness_start "$filter"
make_inputs
cupsfilter_config

# raster INPUT OUTPUT [options]: cupsfilter's raster of INPUT for the PPD.
raster() {
    local input=$1 output=$2
    shift 2
    cupsfilter -c "$work/cups-files.conf" -p "$ppd" -m application/vnd.cups-raster -o PageSize=w288h144 "$@" \
        "$input" >"$output" 2>"$output.log" || { tail -n 20 "$output.log"; fail "cupsfilter $* $input failed"; }
    [ -s "$output" ] || fail "cupsfilter $* $input wrote no raster"
}

# Every UI option of the PPD but those that are meant to change the raster,
# each with all of its choices.
keywords=$(sed -n 's/^\*OpenUI \*\([A-Za-z0-9]*\).*/\1/p' "$ppd" | grep -v -x -E 'PageSize|PageRegion|Resolution')
[ -n "$keywords" ] || fail "no options in $ppd"
names=$work/print-system-names.txt
for binary in /usr/lib/cups/filter/* /usr/lib/*/libcupsfilters.so.* /usr/lib/*/libcupsimage.so.* /usr/lib/*/libcups.so.*; do
    [ -f "$binary" ] && strings "$binary"
done | tr 'A-Z' 'a-z' | sort -u >"$names"
for keyword in $keywords; do
    case "$keyword" in cups*) continue ;; esac
    ! grep -q -x -F "$(echo "$keyword" | tr 'A-Z' 'a-z')" "$names" ||
        fail "$keyword is a name that a filter or library of the print system holds"
done

choices=
for keyword in $keywords; do
    these=$(sed -n "s/^\*$keyword \([^/:]*\)[/:].*/$keyword=\1/p" "$ppd")
    [ -n "$these" ] || fail "no choices of $keyword in $ppd"
    choices="$choices $these"
done

runs=0
for input in label.png label.jpg three.pdf; do
    raster "$work/$input" "$work/$input.plain"
    for choice in $choices; do
        raster "$work/$input" "$work/$input.option" -o "$choice"
        cmp -s "$work/$input.plain" "$work/$input.option" ||
            fail "-o $choice changes the raster of $input: a filter of the print system reads it"
        runs=$((runs + 1))
    done
done

for input in label.png label.jpg; do
    raster "$work/$input" "$work/$input.gamma" -o gamma=1800
    if cmp -s "$work/$input.plain" "$work/$input.gamma"; then
        fail "CUPS's gamma option did not change the raster of $input: the comparison would not see a clash"
    fi
done
echo "raster unchanged by $(echo $choices | wc -w) choices on PNG, JPEG and PDF ($runs runs)"
