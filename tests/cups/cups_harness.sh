# Sourced by the print system tests: a private copy of the print system's
# programs, run from a scratch folder and never touching the machine's own
# configuration, spool or scheduler.
#
#   harness_start FILTER     makes $work (a scratch folder, removed on exit)
#                            and $work/serverbin: filter/ with links to the
#                            system's filters and a copy of FILTER, and the
#                            links daemon/ and backend/
#   make_inputs              writes $work/three.pdf (three 4 x 2 in pages),
#                            $work/label.png and $work/label.jpg (one label)
#                            with Ghostscript
#   cupsfilter_config        writes $work/cups-files.conf, which points
#                            cupsfilter -c at $work/serverbin
#   fail MESSAGE             prints MESSAGE and exits 1
#
# With DOTPLAN_KEEP_WORK=1 in the environment the scratch folder is kept
# (and named) for a look at its logs.

system_serverbin=/usr/lib/cups

fail() {
    echo "FAIL: $*"
    exit 1
}

harness_cleanup() {
    local status=$?
    [ -n "${harness_on_exit:-}" ] && $harness_on_exit
    if [ -n "${DOTPLAN_KEEP_WORK:-}" ]; then
        echo "kept $work"
    elif [ -n "${work:-}" ]; then
        rm -rf "$work"
    fi
    exit $status
}

harness_start() {
    local filter=$1
    [ -x "$filter" ] || fail "no filter at $filter"
    work=$(mktemp -d)
    trap harness_cleanup EXIT
    trap 'exit 1' INT TERM
    # The scheduler runs filters as the user lp: the folder is open to that
    # group and closed to everyone else (no other user reaches the socket).
    chgrp lp "$work" 2>/dev/null || true
    chmod 0750 "$work"
    mkdir -p "$work/serverbin/filter"
    local f
    for f in "$system_serverbin"/filter/*; do
        ln -s "$f" "$work/serverbin/filter/"
    done
    install -m 0755 "$filter" "$work/serverbin/filter/rastertodotplan"
    ln -s "$system_serverbin/daemon" "$work/serverbin/daemon"
    ln -s "$system_serverbin/backend" "$work/serverbin/backend"
}

cupsfilter_config() {
    cat >"$work/cups-files.conf" <<CONF
ServerBin $work/serverbin
DataDir /usr/share/cups
TempDir $work
CONF
}

make_inputs() {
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
    gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=png16m -r150 -dFirstPage=2 -dLastPage=2 -o "$work/label.png" \
        "$work/three.pdf" || fail "Ghostscript could not write the PNG"
    gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=jpeg -r150 -dFirstPage=2 -dLastPage=2 -o "$work/label.jpg" \
        "$work/three.pdf" || fail "Ghostscript could not write the JPEG"
}
