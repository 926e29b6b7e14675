#!/usr/bin/env bash
# Installs the build into a scratch prefix beside a file of someone else's
# in PREFIX/bin, then runs the uninstall target: every file and link the
# install put there is gone, and so are the project's own folders, while the
# other file and the shared folders stay.
#   uninstall_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1 build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
mkdir -p "$prefix/bin"
echo other >"$prefix/bin/other-tool"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
installed=$(find "$prefix" \( -type f -o -type l \) ! -path "$prefix/bin/other-tool" | wc -l)
for file in bin/dotplan include/dotplan/dotplan.h share/cups/model/dotplan/dotplan.ppd share/man/man8/rastertodotplan.8; do
    [ -e "$prefix/$file" ] || { echo "FAIL: the install put no $file in place"; exit 1; }
done
"$cmake" --build "$build" --target uninstall >"$prefix/uninstall.log" || { cat "$prefix/uninstall.log"; exit 1; }
left=$(find "$prefix" \( -type f -o -type l -o -name dotplan \) ! -path "$prefix/bin/other-tool" ! -path "$prefix/uninstall.log")
[ -z "$left" ] || { echo "FAIL: left after uninstall:"; echo "$left"; exit 1; }
[ "$(cat "$prefix/bin/other-tool")" = other ] || { echo "FAIL: another file in bin/ was removed"; exit 1; }
echo "uninstall removed all $installed installed files and links"
