#!/usr/bin/env bash
# A real scheduler: cupsd -f from a private configuration (its own folders
# in a scratch folder, listening only on a Unix socket there, file: devices
# allowed) with an installed tree's filter and PPD: lpinfo -m must list the
# PPD as dotplan/dotplan.ppd, also for the printer's device ID, a queue is added with the README's lpadmin
# line (a file: device URI in place of the printer's), and the three-page
# PDF printed through lp with options; the job must complete within a
# bounded time and its output pass dotview. That cupsd is stopped by its
# process id.
#   cupsd_job_test.sh DOTVIEW --install CMAKE BUILD_DIR
#                             installs the build with the prefix /usr into a
#                             scratch folder and uses that tree
#   cupsd_job_test.sh DOTVIEW --root ROOT
#                             uses the tree installed under ROOT (/ for the
#                             machine's own, as the packages install it)
set -euo pipefail
dotview=$1
. "$(dirname "$0")/cups_harness.sh"
# cupsd runs as root and its filters as the user lp.
[ "$(id -u)" -eq 0 ] || { echo "skipped: a private cupsd needs root"; exit 77; }
case "${2:-}" in
    --install)
        root=$(mktemp -d)
        scratch_root=$root
        DESTDIR=$root "$3" --install "$4" --prefix /usr >/dev/null || { rm -rf "$root"; fail "cmake --install $4 failed"; }
        # Read by cupsd's helpers, which run as the user lp.
        chmod 0755 "$root"
        ;;
    --root) root=$3 scratch_root= ;;
    *) fail "usage: cupsd_job_test.sh DOTVIEW --install CMAKE BUILD_DIR | --root ROOT" ;;
esac
model=$root/usr/share/cups/model
[ -f "$model/dotplan/dotplan.ppd" ] || fail "no PPD at $model/dotplan/dotplan.ppd"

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
clean_up() {
    stop_cupsd
    [ -z "$scratch_root" ] || rm -rf "$scratch_root"
}
harness_on_exit=clean_up

harness_start "$root/usr/lib/cups/filter/rastertodotplan"
make_inputs
mkdir -p "$work/etc/ppd" "$work/spool/tmp" "$work/run" "$work/cache" "$work/log" "$work/out"
# The print system's data with the tree's PPD folders added to its model
# folder, where cups-driverd looks for PPD files by their bare names.
mkdir -p "$work/data/model"
for f in /usr/share/cups/*; do
    [ "$(basename "$f")" = model ] || ln -s "$f" "$work/data/"
done
for f in /usr/share/cups/model/* "$model"/*; do
    [ -e "$f" ] && [ ! -e "$work/data/model/$(basename "$f")" ] && ln -s "$f" "$work/data/model/"
done
# The scheduler writes the file: device's output as the user lp.
chgrp lp "$work/out" && chmod 0770 "$work/out"
socket=$work/cups.sock

cat >"$work/etc/cups-files.conf" <<CONF
ServerRoot $work/etc
ServerBin $work/serverbin
DataDir $work/data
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
lpinfo -m >"$work/models.txt" || { show_logs; fail "lpinfo -m failed"; }
grep -q "^dotplan/dotplan.ppd dotplan CMY label printer$" "$work/models.txt" ||
    { grep dotplan "$work/models.txt"; fail "lpinfo -m does not list dotplan/dotplan.ppd"; }
# A connected printer's IEEE 1284 device ID finds the driver.
lpinfo --device-id "MFG:dotplan;MDL:CMY label printer;CMD:DOTPLAN;" -m >"$work/matched.txt" ||
    { show_logs; fail "lpinfo --device-id failed"; }
grep -q "^dotplan/dotplan.ppd " "$work/matched.txt" ||
    { cat "$work/matched.txt"; fail "the printer's device ID does not find dotplan/dotplan.ppd"; }
lpadmin -p label -E -v "file://$output" -m dotplan/dotplan.ppd || { show_logs; fail "lpadmin could not add the queue"; }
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
