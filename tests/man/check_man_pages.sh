#!/usr/bin/env bash
# Formats each manual page with every groff warning turned on and fails on
# any warning or error; dotplan's page must also name every option.
#   check_man_pages.sh DOTPLAN_PAGE DOTVIEW_PAGE
set -uo pipefail
status=0
for page in "$@"; do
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
exit $status
