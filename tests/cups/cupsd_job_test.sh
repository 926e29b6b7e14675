#!/usr/bin/env bash
# A real scheduler: cupsd -f from a private configuration (its own folders
# in a scratch folder, listening only on a Unix socket there, file: devices
# allowed), a queue with the PPD and a file: device URI, the three-page PDF
# printed through lp with options; the job must complete within a bounded
# time and its output pass dotview. That cupsd is stopped by its process id.
#   cupsd_job_test.sh FILTER DOTVIEW PPD
set -euo pipefail
filter=$1 dotview=$2 ppd=$3
. "$(dirname "$0")/cups_harness.sh"
# cupsd runs as root and its filters as the user lp.
[ "$(id -u)" -eq 0 ] || { echo "skipped: a private cupsd needs root"; exit 77; }

cupsd_pid=
stop_cupsd() {
    [ -n "$cupsd_pid" ] || return 0
    kill -TERM "$cupsd_pid" 2>/dev/null || true
    local i
    for i in $(seq 1 100); do
        kill -0 "$cupsd_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$cupsd_pid" 2>/dev/null || true
    wait "$cupsd_pid" 2>/dev/null || true
    cupsd_pid=
}
show_logs() {
    echo "--- error_log (last lines)"
    grep -E "^[EW] |rastertodotplan|ERROR:" "$work/log/error_log" 2>/dev/null | tail -n 60 || true
}
harness_on_exit=stop_cupsd

harness_start "$filter"
make_inputs
mkdir -p "$work/etc/ppd" "$work/spool/tmp" "$work/run" "$work/cache" "$work/log" "$work/out"
# The scheduler writes the file: device's output as the user lp.
chgrp lp "$work/out" && chmod 0770 "$work/out"
socket=$work/cups.sock

cat >"$work/etc/cups-files.conf" <<CONF
ServerRoot $work/etc
ServerBin $work/serverbin
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
RequestRoot $work/spool
TempDir $work/spool/tmp
StateDir $work/run
CacheDir $work/cache
ServerKeychain $work/run/ssl
Printcap $work/run/printcap
AccessLog $work/log/access_log
ErrorLog $work/log/error_log
PageLog $work/log/page_log
FileDevice Yes
SystemGroup root
PeerCred on
CONF
cat >"$work/etc/cupsd.conf" <<CONF
LogLevel debug
Listen $socket
Browsing No
WebInterface No
DefaultAuthType None
ErrorPolicy abort-job
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF

cupsd -f -c "$work/etc/cupsd.conf" -s "$work/etc/cups-files.conf" >"$work/log/cupsd.out" 2>&1 &
cupsd_pid=$!
export CUPS_SERVER=$socket
for i in $(seq 1 100); do
    [ -S "$socket" ] && lpstat -r >/dev/null 2>&1 && break
    kill -0 "$cupsd_pid" 2>/dev/null || { cat "$work/log/cupsd.out"; show_logs; fail "cupsd exited at start"; }
    sleep 0.1
done
lpstat -r | grep -q "scheduler is running" || { show_logs; fail "cupsd did not answer on $socket"; }

output=$work/out/label.cmy
lpadmin -p label -E -v "file://$output" -P "$ppd" -o printer-is-shared=false || { show_logs; fail "lpadmin could not add the queue"; }
# A queue default (the queue's PPD) and the job's own options.
lpadmin -p label -o DotCompression-default=Pairs || { show_logs; fail "lpadmin could not set a default"; }
request=$(lp -d label -o PageSize=w288h144 -o Resolution=600x300dpi -o DotGamma=1.8 -o TrimBottom=10 \
    "$work/three.pdf") || { show_logs; fail "lp refused the job"; }
job=$(echo "$request" | sed -n 's/^request id is \(label-[0-9]*\) .*/\1/p')
[ -n "$job" ] || fail "no job id in: $request"

# Bounded wait for the job to leave the queue; the scheduler's log says how
# it ended.
number=${job#label-}
done=
for i in $(seq 1 600); do
    if ! lpstat -W not-completed -o label | grep -q "^$job "; then
        done=yes
        break
    fi
    # A failed filter stops the job, which then waits in the queue.
    if grep -q "\[Job $number\] Job stopped" "$work/log/error_log"; then
        show_logs
        fail "job $job was stopped"
    fi
    sleep 0.1
done
[ -n "$done" ] || { lpstat -l -p label || true; show_logs; fail "job $job did not end within 60 s"; }
grep -q "\[Job $number\] Job completed\." "$work/log/error_log" ||
    { lpstat -l -p label || true; show_logs; fail "job $job did not complete"; }
stop_cupsd

"$dotview" "$output" >"$work/view.txt" || { cat "$work/view.txt"; show_logs; fail "dotview refused the job's output"; }
grep -q ": a job of 3 valid dot files, " "$work/view.txt" || { cat "$work/view.txt"; fail "the output is not three dot files"; }
[ "$(grep -c ": page [0-9]* at offset .*revision 1, 600 x 300 dpi, [0-9]* rows of 2400 dots" "$work/view.txt")" -eq 3 ] ||
    { cat "$work/view.txt"; fail "the pages do not show the job's options"; }
grep -q "PAGE: 3 1" "$work/log/error_log" || fail "the filter reported no third page"
echo "cupsd: job $job of 3 pages completed"
