#!/usr/bin/env bash
# The printer's web page in a real browser (headless Chromium through
# chromedriver, web_page.py): what it shows, the media form, the test page
# button; the test page's job prints a 4 x 2 in label that passes dotview,
# and the page's screenshot is kept as web-page.png beside the test.
#   web_page_test.sh PRINTER MAKE_PAGE DOTPLAN DOTVIEW SCREENSHOT
set -euo pipefail
dotview=$4 screenshot=$5
. "$(dirname "$0")/printer_harness.sh"
command -v chromium >/dev/null && command -v chromedriver >/dev/null ||
    { echo "skipped: no chromium and chromedriver"; exit 77; }
python=/usr/bin/python3
[ -x "$python" ] || python=python3
harness_start "$1"
start_server
mkdir -p "$work/out/label"
[ -z "$server_user" ] || chown "$server_user" "$work/out/label"
add_printer label dotplan_300dpi "file://$work/out/label?ext=cmy"

"$python" "$(dirname "$0")/web_page.py" "http://127.0.0.1:$port" label "$screenshot" "$work" || fail "the web page test failed"
next_job label
wait_job label "$job" completed 60 >/dev/null
files=("$work/out/label"/*.cmy)
"$dotview" "${files[@]}" >"$work/log/view.txt" || { cat "$work/log/view.txt"; fail "the test page's output is not a dot file"; }
grep -q "rows          600" "$work/log/view.txt" || { cat "$work/log/view.txt"; fail "the test page was not printed on the 4 x 2 in label set through the form"; }
echo "the test page from the button: $(basename "${files[0]}"), a valid 4 x 2 in dot file"
