# Sourced by the printer application's print system test and benchmark: a
# private cupsd, its configuration, spool, logs and Unix socket in a folder
# of its own, never the machine's scheduler.
#
#   cupsd_start DIR SERVERBIN [LOGLEVEL]
#                   writes DIR/etc/cupsd.conf and cups-files.conf (file:
#                   devices allowed), starts cupsd -f, exports CUPS_SERVER
#                   and waits (bounded) until it answers; sets $cupsd_pid;
#                   returns 1 with a message if it does not answer
#   cupsd_stop      SIGTERM, a bounded wait, then SIGKILL, by process id
#   cupsd_log DIR   the error_log's warnings, errors and job lines, on
#                   standard error

cupsd_pid=

cupsd_start() {
    local c=$1 serverbin=$2 level=${3:-info} i
    mkdir -p "$c/etc/ppd" "$c/spool/tmp" "$c/run" "$c/cache" "$c/log"
    cat >"$c/etc/cups-files.conf" <<CONF
ServerRoot $c/etc
ServerBin $serverbin
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
RequestRoot $c/spool
TempDir $c/spool/tmp
StateDir $c/run
CacheDir $c/cache
ServerKeychain $c/run/ssl
Printcap $c/run/printcap
AccessLog $c/log/access_log
ErrorLog $c/log/error_log
PageLog $c/log/page_log
FileDevice Yes
SystemGroup root
CONF
    cat >"$c/etc/cupsd.conf" <<CONF
LogLevel $level
Listen $c/cups.sock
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
    cupsd -f -c "$c/etc/cupsd.conf" -s "$c/etc/cups-files.conf" >"$c/log/cupsd.out" 2>&1 &
    cupsd_pid=$!
    export CUPS_SERVER=$c/cups.sock
    for i in $(seq 1 100); do
        [ -S "$c/cups.sock" ] && lpstat -r >/dev/null 2>&1 && return 0
        kill -0 "$cupsd_pid" 2>/dev/null || { cat "$c/log/cupsd.out" >&2; echo "cupsd exited at start" >&2; return 1; }
        sleep 0.1
    done
    echo "cupsd did not answer on $c/cups.sock within 10 s" >&2
    return 1
}

cupsd_stop() {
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

cupsd_log() {
    echo "--- cupsd error_log (last lines)" >&2
    grep -E "^[EW] |\\[Job [0-9]+\\] (Job|.*(error|Error|ERROR))" "$1/log/error_log" 2>/dev/null | tail -n 30 >&2 || true
}
