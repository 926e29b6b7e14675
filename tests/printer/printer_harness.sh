# Sourced by the printer application's tests: a private dotplan-printer
# server on 127.0.0.1 and a free port, with its state, spool, log and
# output in a scratch folder, stopped by its process id when the test ends.
#
#   harness_start PRINTER [USER]
#                            makes $work (removed on exit; kept and named with
#                            DOTPLAN_KEEP_WORK=1) and the folders below it;
#                            as root the server runs as USER (nobody)
#   start_server             starts the server, waits (bounded) until it
#                            answers; sets $port, $server_pid, $system_uri
#   stop_server              SIGTERM, a bounded wait, then SIGKILL
#   as_server CMD...         runs CMD as the server's user, with the
#                            server's environment (its domain socket)
#   add_printer NAME DRIVER DEVICE-URI
#   next_job NAME            sets $job to the id of NAME's next job
#   wait_job NAME JOB STATES seconds: waits until the job's state is one of
#                            STATES (a regular expression, e.g. "completed"),
#                            prints the state
#   fail MESSAGE             prints MESSAGE (and the server log's errors and
#                            job lines) on standard error, exits 1
#
# The server runs as the user nobody when the test runs as root, so that it
# keeps its domain socket and state in the scratch folder, never in /run or
# /var/lib where a server of the machine's own would have them.

fail() {
    {
        echo "FAIL: $*"
        if [ -n "${work:-}" ] && [ -f "$work/log/server.log" ]; then
            echo "--- server log (last errors and job lines)"
            grep -E "^[EW] |\[Job " "$work/log/server.log" | grep -v "Get-Job-Attributes" | tail -n 30
        fi
    } >&2
    exit 1
}

harness_cleanup() {
    local status=$?
    stop_server
    [ -n "${harness_on_exit:-}" ] && $harness_on_exit
    if [ -n "${DOTPLAN_KEEP_WORK:-}" ]; then
        echo "kept $work"
    elif [ -n "${work:-}" ]; then
        rm -rf "$work"
    fi
    exit $status
}

harness_start() {
    printer=$1
    [ -x "$printer" ] || { echo "FAIL: no printer application at $printer"; exit 1; }
    work=$(mktemp -d)
    trap harness_cleanup EXIT
    trap 'exit 1' INT TERM
    chmod 0755 "$work"
    mkdir -p "$work/tmp" "$work/home" "$work/log" "$work/spool" "$work/state" "$work/out"
    server_user=
    if [ "$(id -u)" -eq 0 ]; then
        server_user=${2:-nobody}
        chown "$server_user" "$work/tmp" "$work/home" "$work/log" "$work/spool" "$work/state" "$work/out"
    fi
    server_pid=
}

# In the sanitizer build, the leak PAPPL's main loop makes in every process
# is not the application's; the slow unwinder sees through libcups, built
# without frame pointers, to the main loop that made it.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
# In the ThreadSanitizer build, the lock order PAPPL keeps within itself.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tsan.supp"

as_server() {
    if [ -n "$server_user" ]; then
        env HOME="$work/home" TMPDIR="$work/tmp" setpriv --reuid="$server_user" --regid="$(id -g "$server_user")" \
            --clear-groups -- "$@"
    else
        env HOME="$work/home" TMPDIR="$work/tmp" "$@"
    fi
}

# As as_server, in place of the calling shell: started in the background
# from a subshell, its process id is the command's own.
exec_as_server() {
    if [ -n "$server_user" ]; then
        exec env HOME="$work/home" TMPDIR="$work/tmp" setpriv --reuid="$server_user" \
            --regid="$(id -g "$server_user")" --clear-groups -- "$@"
    else
        exec env HOME="$work/home" TMPDIR="$work/tmp" "$@"
    fi
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_server() {
    port=$(free_port)
    system_uri="ipp://127.0.0.1:$port/ipp/system"
    (exec_as_server "$printer" server -o listen-hostname=127.0.0.1 -o server-port="$port" \
        -o log-file="$work/log/server.log" -o log-level=debug -o state-file="$work/state/printer.state" \
        -o spool-directory="$work/spool" "$@") >"$work/log/server.out" 2>&1 &
    server_pid=$!
    local i
    for i in $(seq 1 100); do
        kill -0 "$server_pid" 2>/dev/null || { cat "$work/log/server.out"; server_pid=; fail "the server exited at start"; }
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    fail "the server did not answer on 127.0.0.1:$port within 10 s"
}

stop_server() {
    [ -n "${server_pid:-}" ] || return 0
    kill -TERM "$server_pid" 2>/dev/null || true
    local i
    for i in $(seq 1 100); do
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
}

printer_uri() { echo "ipp://127.0.0.1:$port/ipp/print/$1"; }

# Each printer numbers its jobs from 1: next_job NAME counts one more job
# for NAME and sets $job to its id.
declare -A jobs_of
next_job() {
    jobs_of[$1]=$((${jobs_of[$1]:-0} + 1))
    job=${jobs_of[$1]}
}

add_printer() {
    as_server "$printer" add -d "$1" -m "$2" -v "$3" || fail "dotplan-printer add $1 ($2, $3) failed"
}

# The state of job JOB on printer NAME, as Get-Job-Attributes reports it.
job_state() {
    cat >"$work/get-job.test" <<TEST
{
    OPERATION Get-Job-Attributes
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri \$uri
    ATTR integer job-id $2
    ATTR name requesting-user-name \$user
    ATTR keyword requested-attributes job-state,job-state-reasons,job-state-message
    STATUS successful-ok
    DISPLAY job-state
}
TEST
    # Without -t, ipptool prints the displayed attribute as a table: its
    # name, a rule, then the value.
    { ipptool -T 10 "$(printer_uri "$1")" "$work/get-job.test" 2>/dev/null || true; } | sed -n '3s/ *$//p'
}

wait_job() {
    local name=$1 job=$2 states=$3 seconds=$4 state= i
    for i in $(seq 1 $((seconds * 10))); do
        state=$(job_state "$name" "$job")
        if echo "$state" | grep -Eqx "$states"; then
            echo "$state"
            return 0
        fi
        kill -0 "$server_pid" 2>/dev/null || fail "the server died while job $job was $state"
        sleep 0.1
    done
    fail "job $job on $name is '$state' after $seconds s, not $states"
}
