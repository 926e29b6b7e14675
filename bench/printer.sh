#!/usr/bin/env bash
# Benchmark of the printer application against the print system path it
# replaces, side by side in one run:
#  - speed: a 4 x 6 in label (a 1200 x 1800 PNG at 300 ppi) from submission
#    to the finished job, at 300 and at 600x300 dpi: dotplan-printer submit
#    to a private server against lp to a private cupsd queue with the PPD
#    and rastertodotplan; both print to a file: device; median of RUNS,
#    runs alternating between the two paths, and the ratio;
#  - the server's resident memory at rest (a printer added, no job) and its
#    peak during a 4 x 6 in job at 600x300 dpi, and the peaks of 4 x 6 in
#    and 4 x 60 in PWG raster pages at 600x300 dpi, each in a fresh server:
#    the rows are halftoned as they arrive, so the longer page adds its dot
#    planes, not its pixels.
# Needs root (cupsd). Usage: bench/printer.sh [RUNS, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${TEST_PACKAGES[@]}"
[ "$(id -u)" -eq 0 ] || { echo "bench/printer.sh needs root (a private cupsd)"; exit 1; }

runs=${1:-5}
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDOTPLAN_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target dotplan-printer rastertodotplan printer_make_page dotview >/dev/null
printer_bin=$PWD/$build/printer/dotplan-printer
make_page=$PWD/$build/tests/printer/printer_make_page

. tests/printer/printer_harness.sh
harness_start "$printer_bin"
app_work=$work
now() { date +%s.%N; }
elapsed_ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }
median() { sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
hwm_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

"$make_page" 1200 1800 300 "$app_work/label.pwg" "$app_work/label.tif" "$app_work/label.png"
"$make_page" 1200 1800 600 "$app_work/label600.pwg" "$app_work/label600.tif"
"$make_page" 1200 18000 600 "$app_work/long600.pwg" "$app_work/long600.tif"
chmod 0644 "$app_work"/*.png "$app_work"/*.pwg

# --- The application.
start_server -o log-level=error
for name in p300 p600; do
    mkdir -p "$app_work/out/$name"
    [ -z "$server_user" ] || chown "$server_user" "$app_work/out/$name"
done
add_printer p300 dotplan_300dpi "file://$app_work/out/p300?ext=cmy"
add_printer p600 dotplan_600x300dpi "file://$app_work/out/p600?ext=cmy"
rest_kb=$(rss_kb "$server_pid")
# Each sets $ms (not printed: a command substitution would lose the job
# count of the harness).
app_job() {  # NAME: milliseconds from submit to the job completed
    local t0 t1
    t0=$(now)
    as_server "$printer_bin" submit -d "$1" "$app_work/label.png" >/dev/null
    next_job "$1"
    # Asked every 5 ms: the harness's wait asks every 100 ms.
    for i in $(seq 1 24000); do
        [ "$(job_state "$1" "$job")" = completed ] && break
        sleep 0.005
    done
    t1=$(now)
    "$build/tools/dotview" "$app_work/out/$1"/*.cmy >"$app_work/log/view.txt" || { ls -la "$app_work/out/$1"; cat "$app_work/log/view.txt"; fail "the application's job gave no dot file"; }
    rm -f "$app_work/out/$1"/*.cmy
    ms=$(elapsed_ms "$t0" "$t1")
}

# --- The print system with the PPD and the filter.
. tests/printer/private_cupsd.sh
cups_cleanup() { cupsd_stop; rm -rf "$cups_work"; }
harness_on_exit=cups_cleanup
cups_work=$(mktemp -d)
chgrp lp "$cups_work" && chmod 0750 "$cups_work"
mkdir -p "$cups_work/serverbin/filter" "$cups_work/out"
for f in /usr/lib/cups/filter/*; do ln -s "$f" "$cups_work/serverbin/filter/"; done
install -m 0755 "$build/cups/rastertodotplan" "$cups_work/serverbin/filter/rastertodotplan"
ln -s /usr/lib/cups/daemon "$cups_work/serverbin/daemon"
ln -s /usr/lib/cups/backend "$cups_work/serverbin/backend"
chgrp lp "$cups_work/out" && chmod 0770 "$cups_work/out"
c=$cups_work
cupsd_start "$c" "$c/serverbin" warn || fail "no private cupsd"
for dpi in 300 600x300; do
    lpadmin -p "q$dpi" -E -v "file://$c/out/q$dpi.cmy" -P cups/dotplan.ppd -o printer-is-shared=false \
        -o "Resolution-default=${dpi}dpi" -o PageSize-default=w288h432
done
cups_job() {  # QUEUE: milliseconds from lp to the job completed
    local t0 t1 request id
    t0=$(now)
    request=$(lp -d "$1" "$app_work/label.png")
    id=$(echo "$request" | sed -n 's/^request id is \([^ ]*\) .*/\1/p')
    for i in $(seq 1 12000); do
        lpstat -W not-completed -o "$1" | grep -q "^$id " || break
        sleep 0.005
    done
    t1=$(now)

    : >"$c/out/$1.cmy"
    ms=$(elapsed_ms "$t0" "$t1")
}

echo "speed: a 4 x 6 in PNG from submission to the finished job, milliseconds, median of $runs"
printf '%-8s %12s %12s %7s\n' dpi application cupsd ratio
for dpi in 300 600x300; do
    name=p${dpi%%x*}
    app=() cups=()
    app_job "$name"  # a first job each, not counted
    cups_job "q$dpi"
    for r in $(seq 1 "$runs"); do
        app_job "$name"
        app+=("$ms")
        cups_job "q$dpi"
        cups+=("$ms")
    done
    a=$(printf '%s\n' "${app[@]}" | median)
    b=$(printf '%s\n' "${cups[@]}" | median)
    printf '%-8s %12s %12s %7s\n' "$dpi" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
done
cupsd_stop

# Memory: at rest, and the peak of a 4 x 6 in PNG job at 600x300 dpi.
stop_server
rm -f "$app_work/state/printer.state"
start_server -o log-level=error
add_printer p600 dotplan_600x300dpi "file://$app_work/out/p600?ext=cmy"
unset 'jobs_of[p600]'
rest_kb=$(rss_kb "$server_pid")
as_server "$printer_bin" submit -d p600 "$app_work/label.png" >/dev/null
next_job p600
wait_job p600 "$job" completed 120 >/dev/null
png_peak_kb=$(hwm_kb "$server_pid")
peak_of() {  # PWG FILE: sets $peak_kb, the peak of a fresh server printing it at 600x300 dpi
    stop_server
    rm -f "$app_work/state/printer.state" "$app_work/out/p600"/*.cmy
    unset 'jobs_of[p600]'
    start_server -o log-level=error
    add_printer p600 dotplan_600x300dpi "file://$app_work/out/p600?ext=cmy"
    ipptool -T 120 -f "$1" "$(printer_uri p600)" print-job.test >/dev/null
    next_job p600
    wait_job p600 "$job" completed 120 >/dev/null
    peak_kb=$(hwm_kb "$server_pid")
}
peak_of "$app_work/label600.pwg"
short_kb=$peak_kb
peak_of "$app_work/long600.pwg"
long_kb=$peak_kb
long_size=$(stat -c %s "$app_work/out/p600"/*.cmy)
echo
echo "memory of the server, resident, MB"
printf '%-44s %8s\n' "at rest, one printer" "$(awk -v k="$rest_kb" 'BEGIN { printf "%.1f", k / 1024 }')"
printf '%-44s %8s\n' "peak, 4 x 6 in PNG at 600x300 dpi" "$(awk -v k="$png_peak_kb" 'BEGIN { printf "%.1f", k / 1024 }')"
printf '%-44s %8s\n' "peak, 4 x 6 in PWG raster at 600x300 dpi" "$(awk -v k="$short_kb" 'BEGIN { printf "%.1f", k / 1024 }')"
printf '%-44s %8s\n' "peak, 4 x 60 in PWG raster at 600x300 dpi" "$(awk -v k="$long_kb" 'BEGIN { printf "%.1f", k / 1024 }')"
printf '%-44s %8s\n' "  its dot file" "$(awk -v k="$long_size" 'BEGIN { printf "%.1f", k / 1048576 }')"
printf '%-44s %8s\n' "  its pixels (2400 x 18000 x 3 bytes)" "$(awk 'BEGIN { printf "%.1f", 2400 * 18000 * 3 / 1048576 }')"
