#!/usr/bin/env bash
# Formats each manual page with every groff warning turned on and fails on
# any warning or error; dotplan's page must also name every option, and the
# filter's page every option of the PPD.
#   check_man_pages.sh DOTPLAN_PAGE DOTVIEW_PAGE RASTERTODOTPLAN_PAGE PPD
set -uo pipefail
status=0
filter_page=$3 ppd=$4
for page in "$1" "$2" "$filter_page"; do
    warnings=$(groff -man -ww -z "$page" 2>&1 >/dev/null)
    rc=$?
    if [ "$rc" -ne 0 ] || [ -n "$warnings" ]; then
        echo "$page: groff exit status $rc"
        echo "$warnings"
        status=1
    fi
done
for option in I O D C H F P B W G L; do
    lower=$(printf '%s' "$option" | tr 'A-Z' 'a-z')
    for spelling in "$option" "$lower"; do
        grep -q "\\\\-$spelling\\b" "$1" || { echo "$1 does not give -$spelling"; status=1; }
    done
done
keywords=$(sed -n 's/^\*OpenUI \*\([A-Za-z0-9]*\).*/\1/p' "$ppd" | grep -v -x PageRegion)
[ -n "$keywords" ] || { echo "no options in $ppd"; status=1; }
for keyword in $keywords; do
    grep -q "^\.BR $keyword= " "$filter_page" || { echo "$filter_page does not describe $keyword"; status=1; }
done
exit $status
