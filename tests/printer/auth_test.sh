#!/usr/bin/env bash
# Who may do what, with an authentication service (PAM) set: over TCP
# (loopback too) the administrative pages and operations ask for
# credentials and refuse a request without them (HTTP 401), while printing
# needs none and the command on the server's domain socket needs none
# either. One PAM service denies everyone (pam_deny); another checks a user
# the test creates (pam_unix), whose own server then accepts that user's
# password and refuses a wrong one. The server started to listen beyond
# loopback without an authentication service refuses to start.
# Both PAM files and the user are removed afterwards.
#   auth_test.sh PRINTER MAKE_PAGE DOTPLAN DOTVIEW
set -euo pipefail
make_page=$2
. "$(dirname "$0")/printer_harness.sh"

# Beyond loopback without an authentication service: refused at start, with
# a message that says how to name one (nothing is bound: it stops first).
set +e
out=$(timeout 20 "$1" server -o listen-hostname='*' -o server-port=1 -o log-file=/dev/null 2>&1)
status=$?
set -e
[ "$status" -ne 0 ] || fail "the server started on every address without an authentication service"
echo "$out" | grep -q "auth-service=" || fail "the refusal does not say how to set an authentication service: $out"
echo "beyond loopback without an authentication service: refused ($(echo "$out" | head -1 | cut -c1-100)...)"

[ "$(id -u)" -eq 0 ] || { echo "skipped: the PAM services and the test user need root"; exit 77; }
command -v useradd >/dev/null || { echo "skipped: no useradd"; exit 77; }

user=dpt$$
deny=dotplan-printer-deny-$$
check=dotplan-printer-check-$$
password=label-$$-$RANDOM
cleanup_auth() {
    rm -f "/etc/pam.d/$deny" "/etc/pam.d/$check"
    userdel "$user" 2>/dev/null || true
}
harness_on_exit=cleanup_auth
useradd -M -N -g nogroup -s /usr/sbin/nologin "$user" || fail "useradd $user failed"
echo "$user:$password" | chpasswd || fail "chpasswd failed"
printf 'auth requisite pam_deny.so\naccount requisite pam_deny.so\n' >"/etc/pam.d/$deny"
printf 'auth required pam_unix.so\naccount required pam_unix.so\n' >"/etc/pam.d/$check"

# The server runs as the test user: pam_unix lets a process check its own
# user's password.
harness_start "$1" "$user"
"$make_page" 300 150 300 "$work/small.pwg" "$work/small.tif"
chmod 0644 "$work/small.pwg"

http_status() {  # METHOD PATH [curl options]
    local method=$1 path=$2
    shift 2
    curl -s -o /dev/null -w '%{http_code}' -X "$method" "$@" "http://127.0.0.1:$port$path"
}
pause_printer() {  # URI
    ipptool -T 10 "$1" /dev/stdin >/dev/null 2>&1 <<'TEST'
{
    OPERATION Pause-Printer
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR name requesting-user-name $user
    STATUS successful-ok
}
TEST
}

for service in "$deny" "$check"; do
    start_server -o auth-service="$service"
    mkdir -p "$work/out/$service"
    chown "$server_user" "$work/out/$service"
    # The command on the domain socket is not asked for credentials.
    add_printer label dotplan_300dpi "file://$work/out/$service?ext=cmy"
    # Printing is open to all.
    ipptool -T 30 -t -f "$work/small.pwg" "$(printer_uri label)" print-job.test >"$work/log/print.txt" 2>&1 ||
        { cat "$work/log/print.txt"; fail "printing was refused with $service"; }
    next_job label
    wait_job label "$job" completed 60 >/dev/null
    # Administration over TCP without credentials: 401.
    for page in /label/printing /label/delete /addprinter /security; do
        code=$(http_status GET "$page")
        [ "$code" = 401 ] || fail "GET $page without credentials gave $code with $service, not 401"
    done
    pause_printer "$(printer_uri label)" && fail "Pause-Printer without credentials was taken with $service"
    code=$(http_status GET /label/printing -u "$user:$password")
    if [ "$service" = "$deny" ]; then
        [ "$code" = 401 ] || fail "pam_deny let $user in ($code)"
        echo "$service (pam_deny): printing open, administration refused (401), with and without credentials"
    else
        [ "$code" = 200 ] || fail "the right password of $user gave $code, not 200"
        code=$(http_status GET /label/printing -u "$user:wrong-$password")
        [ "$code" = 401 ] || fail "a wrong password gave $code, not 401"
        uri=$(printer_uri label | sed "s|ipp://|ipp://$user:$password@|")
        pause_printer "$uri" || fail "Pause-Printer with the right credentials was refused"
        echo "$service (pam_unix): printing open, administration refused without credentials and with a wrong password, taken with $user's"
    fi
    stop_server
    # The next server starts afresh.
    rm -f "$work/state/printer.state"
    unset 'jobs_of[label]'
done
