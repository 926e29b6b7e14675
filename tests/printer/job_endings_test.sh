#!/usr/bin/env bash
# Jobs that do not end in a printed page, each ending as its job state says
# while the server goes on serving (a job after each one prints):
# - a job cancelled in mid-page (its raster held back half way) is
#   cancelled and leaves no byte of its page on the device;
# - a job for a printer whose device refuses connections waits, with the
#   printer stopped, and prints once the device takes connections (PAPPL
#   tries the device again every 5 seconds);
# - a device that goes away before the page is sent aborts the job, and the
#   printer reports itself offline;
# - bad vendor option values abort the job with a message naming them.
#   job_endings_test.sh PRINTER MAKE_PAGE DOTPLAN DOTVIEW
set -euo pipefail
make_page=$2 dotview=$4
. "$(dirname "$0")/printer_harness.sh"
harness_start "$1"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
here=$(dirname "$0")

background=()
stop_background() {
    local pid
    for pid in "${background[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
harness_on_exit=stop_background

start_server
mkdir -p "$work/out/p300"
[ -z "$server_user" ] || chown "$server_user" "$work/out/p300"
add_printer p300 dotplan_300dpi "file://$work/out/p300?ext=cmy"
"$make_page" 600 300 300 "$work/small.pwg" "$work/small.tif" "$work/small.png"
# A custom size of 4 x 40 in.
"$make_page" 1200 12000 300 "$work/long.pwg" "$work/long.tif"
chmod 0644 "$work"/*.pwg "$work"/*.png

print_file() {  # NAME FILE [TEST-FILE]
    ipptool -T 30 -f "$2" "$(printer_uri "$1")" "${3:-print-job.test}" >"$work/log/print.txt" 2>&1 ||
        { cat "$work/log/print.txt"; fail "the job for $2 on $1 was not taken"; }
    next_job "$1"
}
# A small job on printer NAME completes and gives a valid dot file.
prints_after() {
    rm -f "$work/out/$1"/*.cmy
    print_file "$1" "$work/small.pwg"
    wait_job "$1" "$job" completed 60 >/dev/null
    "$dotview" "$work/out/$1"/*.cmy >"$work/log/view.txt" || { cat "$work/log/view.txt"; fail "dotview refused the job after $2"; }
    echo "$2: the next job on $1 printed"
}
job_message() {  # NAME JOB
    ipptool -T 10 "$(printer_uri "$1")" /dev/stdin 2>/dev/null <<TEST | sed -n '3s/ *$//p'
{
    OPERATION Get-Job-Attributes
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri \$uri
    ATTR integer job-id $2
    ATTR name requesting-user-name \$user
    STATUS successful-ok
    DISPLAY job-state-message
}
TEST
}

# --- Cancelled in mid-page: the raster goes through a pipe that holds its
# second half back; the job is cancelled, then the document ends.
mkfifo "$work/raster.fifo"
size=$(stat -c %s "$work/long.pwg")
# Half the raster, then the end of the document once the job is cancelled
# (or after 60 s).
{
    head -c $((size / 2)) "$work/long.pwg"
    for i in $(seq 1 600); do
        [ -e "$work/cancelled" ] && break
        sleep 0.1
    done
} >"$work/raster.fifo" 2>/dev/null &
feeder=$!
background+=("$feeder")
rm -f "$work/out/p300"/*.cmy
ipptool -T 60 -f "$work/raster.fifo" -d filetype=image/pwg-raster "$(printer_uri p300)" print-job.test \
    >"$work/log/print.txt" 2>&1 &
sender=$!
background+=("$sender")
next_job p300
cancelled=$job
for i in $(seq 1 300); do
    grep -q "\[Job $cancelled\] Page 1: 1200 x 12000 dots" "$work/log/server.log" 2>/dev/null && break
    kill -0 "$server_pid" || fail "the server died"
    sleep 0.1
done
grep -q "\[Job $cancelled\] Page 1: 1200 x 12000 dots" "$work/log/server.log" || fail "the long page did not start"
as_server "$printer" cancel -d p300 -j "$cancelled" || fail "cancel refused job $cancelled"
touch "$work/cancelled"  # the document ends
# The sender ends once the server has taken the rest; it is stopped after
# 60 s if it has not (the job then ends with the connection).
for i in $(seq 1 600); do
    kill -0 "$sender" 2>/dev/null || break
    sleep 0.1
done
kill -TERM "$sender" "$feeder" 2>/dev/null || true
wait "$sender" "$feeder" 2>/dev/null || true
state=$(wait_job p300 "$cancelled" canceled 60)
for f in "$work/out/p300"/*.cmy; do
    [ ! -s "$f" ] || fail "the cancelled job left $(stat -c %s "$f") bytes on the device"
done
grep -q "\[Job $cancelled\] Page 1 cancelled; nothing of it was printed" "$work/log/server.log" ||
    fail "the server did not drop the cancelled page"
echo "cancelled in mid-page: job $cancelled $state, nothing written"
prints_after p300 "the cancelled job"

# --- A device that refuses connections: nothing listens on its port yet.
# (A PNG: the server spools it and answers at once. PWG raster is printed as
# it arrives, so its sender waits with the job.)
refusing_port=$(free_port)
add_printer refusing dotplan_300dpi "socket://127.0.0.1:$refusing_port"
print_file refusing "$work/small.png"
waiting=$job
wait_job refusing "$waiting" processing 30 >/dev/null
for i in $(seq 1 100); do
    as_server "$printer" status -d refusing >"$work/log/status.txt" 2>&1 || true
    grep -q "stopped" "$work/log/status.txt" && break
    sleep 0.1
done
grep -q "stopped" "$work/log/status.txt" || { cat "$work/log/status.txt"; fail "status does not show the printer stopped"; }
echo "refused connection: job $waiting processing, $(cat "$work/log/status.txt")"
prints_after p300 "the refused connection"
# The device comes up: the job prints.
"$python" "$here/socket_listener.py" "$work/refusing" "$work/refusing.port" --port "$refusing_port" --count 1 --timeout 60 &
background+=("$!")
wait_job refusing "$waiting" completed 60 >/dev/null
for i in $(seq 1 100); do [ -f "$work/refusing.1" ] && break; sleep 0.1; done
"$dotview" "$work/refusing.1" >"$work/log/view.txt" || { cat "$work/log/view.txt"; fail "the waiting job's output is not a dot file"; }
echo "refused connection: the job printed once the device took connections"

# --- A device that goes away: each connection is reset as soon as it is made.
"$python" "$here/socket_listener.py" "$work/gone" "$work/gone.port" --reset --count 5 --timeout 60 &
background+=("$!")
for i in $(seq 1 100); do [ -s "$work/gone.port" ] && break; sleep 0.1; done
add_printer gone dotplan_300dpi "socket://127.0.0.1:$(cat "$work/gone.port")"
print_file gone "$work/small.pwg"
state=$(wait_job gone "$job" aborted 60)
message=$(job_message gone "$job")
echo "$message" | grep -q "could not be sent" || fail "the aborted job says: $message"
as_server "$printer" status -d gone >"$work/log/status.txt" 2>&1 || true
grep -q "offline" "$work/log/status.txt" || { cat "$work/log/status.txt"; fail "status does not show the printer offline"; }
echo "device gone: job $job $state ($message); $(cat "$work/log/status.txt")"
prints_after p300 "the device gone"

# --- Bad option values.
for attr in "integer dot-gamma 500" "keyword dot-compression lzw" "integer dot-trim-top -3"; do
    cat >"$work/bad.test" <<TEST
{
    OPERATION Print-Job
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri \$uri
    ATTR name requesting-user-name \$user
    ATTR mimeMediaType document-format image/pwg-raster
    GROUP job-attributes-tag
    ATTR $attr
    FILE \$filename
    STATUS successful-ok
    STATUS successful-ok-ignored-or-substituted-attributes
}
TEST
    print_file p300 "$work/small.pwg" "$work/bad.test"
    state=$(wait_job p300 "$job" aborted 60)
    name=$(echo "$attr" | cut -d' ' -f2)
    message=$(job_message p300 "$job")
    echo "$message" | grep -q "$name=" || fail "the job with $attr says: $message"
    echo "$attr: job $job $state ($message)"
    prints_after p300 "$attr"
done
