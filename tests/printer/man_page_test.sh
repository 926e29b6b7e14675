#!/usr/bin/env bash
# dotplan-printer(8): groff formats it without a warning, and it names each
# sub-command, both drivers and every vendor attribute.
#   man_page_test.sh PAGE
set -uo pipefail
page=$1
status=0
warnings=$(groff -man -ww -z "$page" 2>&1 >/dev/null) || status=1
[ -z "$warnings" ] || { echo "$warnings"; status=1; }
text=$(groff -man -Tutf8 "$page" 2>/dev/null | sed 's/.\x08//g')
for word in server add modify delete printers drivers devices submit jobs cancel status options shutdown \
    dotplan_300dpi dotplan_600x300dpi dot-compression dot-make-black dot-add-white dot-gamma dot-trim \
    dot-trim-top dot-trim-bottom print-darkness print-quality media-type; do
    echo "$text" | grep -qwF -- "$word" || { echo "$page does not name $word"; status=1; }
done
exit $status
