#!/usr/bin/env bash
# Installs the Debian packages that scripts/package.sh built in build-deb/ on
# this machine, as a user would (apt-get install ./build-deb/*.deb), and
# uses each: dotplan converts the sample label, man shows the pages, the
# system's python3 converts with `import dotplan` and no environment, a
# private cupsd prints a PDF with the installed filter and PPD through a
# queue added with `lpadmin -m dotplan/dotplan.ppd`, the C example builds
# against libdotplan-dev with pkg-config and with find_package, and the
# printer application lists its drivers and its service unit passes
# systemd-analyze (where systemd runs, the package has started it). Then
# apt-get purge removes them all, and nothing of them may be left: no file,
# no folder of theirs, no state, no process. Needs root; skipped otherwise.
#
#   bash scripts/package.sh && bash scripts/check-packages.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing the packages on this machine needs root (run as root, as CI does)"
    exit 0
fi
. scripts/ensure-packages.sh
# The tests' packages and man-db, whose man renders the pages.
ensure_packages "${TEST_PACKAGES[@]}" man-db
# Debian's own programs, not those of a pyenv or a virtual environment.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
source=$PWD

fail() {
    echo "FAIL: $*"
    exit 1
}

debs=(build-deb/*.deb)
[ -e "${debs[0]}" ] || fail "no packages in build-deb/: run bash scripts/package.sh first"
packages=()
for deb in "${debs[@]}"; do
    packages+=("$(dpkg-deb -f "$deb" Package)")
done
for wanted in dotplan libdotplan-dev printer-driver-dotplan python3-dotplan dotplan-printer; do
    printf '%s\n' "${packages[@]}" | grep -q -x "$wanted" || fail "build-deb/ holds no $wanted package"
done
library=$(printf '%s\n' "${packages[@]}" | grep -x 'libdotplan[0-9]*') || fail "build-deb/ holds no libdotplanN package"

work=$(mktemp -d)
installed=
purge() {
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "${packages[@]}" >"$work/purge.log" 2>&1 ||
        { cat "$work/purge.log"; return 1; }
    installed=
}
on_exit() {
    local status=$?
    if [ -n "$installed" ]; then
        echo "purging the packages after a failure"
        purge || true
    fi
    rm -rf "$work"
    exit $status
}
trap on_exit EXIT

echo "installing: ${debs[*]}"
installed=yes
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${debs[@]/#/./}" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "apt-get install ./build-deb/*.deb failed"; }
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$package" | grep -q "install ok installed" || fail "$package is not installed"
    dpkg-query -L "$package" >>"$work/files.txt"
done

# The tools: the installed dotplan converts the sample label; dotview passes
# it; with a build of this tree beside it, the bytes are that build's.
[ "$(command -v dotplan)" = /usr/bin/dotplan ] || fail "dotplan is not /usr/bin/dotplan"
for options in "" "-D 600 -C 2 -H 20 -F 20" "-C 2 -P 80 -B 40 -W 20 -G 2.2"; do
    # shellcheck disable=SC2086
    dotplan -I examples/label.tif -O "$work/label.cmy" $options >"$work/dotplan.out" ||
        { cat "$work/dotplan.out"; fail "dotplan $options failed"; }
    dotview "$work/label.cmy" >/dev/null || fail "dotview refused the label dotplan $options wrote"
    if [ -x build/src/dotplan ]; then
        # shellcheck disable=SC2086
        build/src/dotplan -I examples/label.tif -O "$work/build.cmy" $options >/dev/null
        cmp "$work/label.cmy" "$work/build.cmy" || fail "dotplan $options: the package's bytes are not the build's"
    fi
done
echo "dotplan: the sample label converted"

# The manual pages, installed (a dpkg configuration may leave them out) and
# as man finds and renders them.
for page in /usr/share/man/man1/dotplan.1.gz /usr/share/man/man1/dotview.1.gz /usr/share/man/man8/rastertodotplan.8.gz \
    /usr/share/man/man8/dotplan-printer.8.gz; do
    [ -f "$page" ] || fail "no $page: dpkg left it out ($(grep -h path-exclude /etc/dpkg/dpkg.cfg.d/* 2>/dev/null | tr '\n' ' '))"
done
for page in "1 dotplan" "1 dotview" "8 rastertodotplan" "8 dotplan-printer"; do
    # shellcheck disable=SC2086
    MANWIDTH=80 man -P cat $page >"$work/page.txt" 2>"$work/man.err" || { cat "$work/man.err"; fail "man $page failed"; }
    grep -q "^NAME" "$work/page.txt" || fail "man $page rendered no NAME section"
done
echo "man: dotplan(1), dotview(1), rastertodotplan(8) and dotplan-printer(8) render"

# Bash completion, for each file the package has for it.
for completion in $(grep '^/usr/share/bash-completion/completions/.' "$work/files.txt" || true); do
    bash -c ". /usr/share/bash-completion/bash_completion 2>/dev/null || true; . '$completion' && complete -p '$(basename "$completion")'" \
        >/dev/null || fail "$completion does not set up the completion of $(basename "$completion")"
    echo "bash completion: $(basename "$completion")"
done

# The system's Python with no environment at all, outside the source tree.
(cd "$work" && env -i /usr/bin/python3 - "$source/examples/label.tif" "$work/label.cmy" <<'PY') ||
import sys
import dotplan, dotplan._library as library
assert dotplan.__file__.startswith("/usr/lib/python3/dist-packages/dotplan/"), dotplan.__file__
label, expected = sys.argv[1], sys.argv[2]
with open(expected, "rb") as f:
    assert dotplan.convert_file(label, compression=2, ink_percent=80, make_black=40, add_white=20, gamma=2.2) == f.read()
pixels = bytes([255, 255, 255] * 40 + [0, 90, 160] * 40) * 30
info = dotplan.check(dotplan.convert(pixels, width=80, height=30, dpi=600))
assert (info.rows, info.dots_per_row) == (30, 160), info
print("python3: import dotplan converts with", library.path)
PY
    fail "the system's python3 could not convert with import dotplan"

# The print system with the installed filter and PPD.
bash tests/cups/cupsd_job_test.sh /usr/bin/dotview --root / || fail "the installed driver did not print through cupsd"

# The C example against libdotplan-dev, from the copy the package installs.
examples=/usr/share/doc/libdotplan-dev/examples
[ -f "$examples/convert_in_memory.c" ] || fail "no example in $examples"
dotplan -I examples/label.tif -O "$work/expected.cmy" -D 600 -C 2 >/dev/null
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/pkg-config" "$examples/convert_in_memory.c" \
    $(pkg-config --cflags --libs dotplan libtiff-4) -lpthread || fail "the example does not build with pkg-config"
cmake -S "$examples/consumer" -B "$work/consumer" >"$work/cmake.log" 2>&1 &&
    cmake --build "$work/consumer" >>"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; fail "the example does not build with find_package(dotplan)"; }
for program in "$work/pkg-config" "$work/consumer/convert_in_memory"; do
    ldd "$program" | grep -q -E "libdotplan.so.[0-9]+ => (/usr)?/lib/.*/libdotplan.so" ||
        fail "$program is not linked with the installed libdotplan"
    "$program" -D 600 -C 2 examples/label.tif "$work/example.cmy" >/dev/null || fail "$program failed"
    cmp "$work/example.cmy" "$work/expected.cmy" || fail "$program did not write dotplan's bytes"
done
echo "libdotplan-dev: the example builds with pkg-config and find_package and writes dotplan's bytes"

# The printer application and its service.
dotplan-printer drivers >"$work/drivers.txt" 2>&1 || { cat "$work/drivers.txt"; fail "dotplan-printer drivers failed"; }
grep -q '^dotplan_300dpi ' "$work/drivers.txt" && grep -q '^dotplan_600x300dpi ' "$work/drivers.txt" ||
    { cat "$work/drivers.txt"; fail "dotplan-printer does not list its two drivers"; }
unit=/lib/systemd/system/dotplan-printer.service
systemd-analyze verify "$unit" >"$work/unit.txt" 2>&1 || { cat "$work/unit.txt"; fail "systemd-analyze refuses $unit"; }
systemd=
if [ -d /run/systemd/system ]; then
    systemd=yes
    systemctl is-active --quiet dotplan-printer || fail "the package did not start dotplan-printer.service"
    echo "dotplan-printer: its drivers listed, the service installed and running"
else
    echo "dotplan-printer: its drivers listed and its unit verified; systemd is not running here, so the"
    echo "  service's start on install and stop on purge are not checked (its processes are, below)"
fi

# Purged, nothing of the packages is left.
purge
if [ -n "$systemd" ] && systemctl is-active --quiet dotplan-printer; then
    fail "dotplan-printer.service still runs after the purge"
fi
for state in /var/lib/dotplan-printer /var/lib/private/dotplan-printer; do
    [ ! -e "$state" ] || fail "the service's state $state is left after the purge"
done
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q -v "not-installed"; then
        fail "$package is still known to dpkg after the purge: $(dpkg-query -W -f='${Status}' "$package")"
    fi
done
left=$(sort -u "$work/files.txt" | while read -r path; do
    [ -n "$path" ] && [ "$path" != "/." ] || continue
    # (A link to a folder is the system's own, such as /lib on a merged /usr.)
    if { [ -L "$path" ] && [ ! -d "$path" ]; } || { [ -f "$path" ] && [ ! -L "$path" ]; }; then
        echo "$path"
    elif [ -d "$path" ] && [[ "$path" == *dotplan* ]]; then
        echo "$path/"
    fi
done)
[ -z "$left" ] || fail "left after the purge: $left"
strays=$(find /usr/bin /usr/include /usr/lib /usr/share /etc /var/lib/dpkg/info -name '*dotplan*' 2>/dev/null || true)
[ -z "$strays" ] || fail "left after the purge: $strays"
! ldconfig -p | grep -q "libdotplan\.so" || fail "the loader's cache still lists libdotplan"
running=$(for exe in /proc/[0-9]*/exe; do
    target=$(readlink "$exe" 2>/dev/null) || continue
    target=${target% (deleted)}
    grep -q -x -F "$target" "$work/files.txt" && echo "${exe%/exe} $target"
done || true)
[ -z "$running" ] || fail "processes of the packages still run: $running"
echo "apt-get purge: ${packages[*]} removed, no file and no process of theirs left"
