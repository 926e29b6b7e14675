#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that the two programs
# land in bin/ and their manual pages in share/man/man1/.
#   check_install.sh CMAKE BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$1" --install "$2" --prefix "$prefix" >/dev/null
status=0
for file in bin/dotplan bin/dotview share/man/man1/dotplan.1 share/man/man1/dotview.1; do
    [ -f "$prefix/$file" ] || { echo "missing after install: $file"; status=1; }
done
for page in dotplan dotview; do
    cmp -s "$prefix/share/man/man1/$page.1" "$(dirname "$0")/../../man/$page.1" || { echo "$page.1 differs"; status=1; }
done
exit $status
