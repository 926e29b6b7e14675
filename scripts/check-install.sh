#!/usr/bin/env bash
# Installs the library from build/ into a throwaway prefix and builds the
# example against it twice, through find_package(dotplan) and through
# pkg-config; each build converts the sample label and must write the bytes
# dotplan writes.
#
#   bash scripts/check-install.sh      (after bash scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${TEST_PACKAGES[@]}"

build=build
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

libdir=$(dirname "$(find "$prefix" -name libdotplan.so -print -quit)")
test -f "$prefix/include/dotplan/dotplan.h"
test -f "$libdir/libdotplan.a"
readelf -d "$libdir/libdotplan.so" | grep -q 'SONAME.*libdotplan\.so\.[0-9]'

# Only the C interface is exported from the shared library.
exported=$(nm -D --defined-only "$libdir/libdotplan.so" | awk '{print $3}' | grep -v '^dotplan_\|^DOTPLAN_' || true)
if [ -n "$exported" ]; then
    echo "libdotplan.so exports more than the C interface:"
    echo "$exported"
    exit 1
fi

dotplan_out="$prefix/dotplan.cmy"
"$build/src/dotplan" -I examples/label.tif -O "$dotplan_out" -D 600 -C 2 >/dev/null

cmake -S examples/consumer -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
"$prefix/consumer/convert_in_memory" -D 600 -C 2 examples/label.tif "$prefix/find-package.cmy" >/dev/null
cmp "$dotplan_out" "$prefix/find-package.cmy"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -o "$prefix/convert_in_memory" examples/convert_in_memory.c \
    $(pkg-config --cflags --libs dotplan libtiff-4) -lpthread
LD_LIBRARY_PATH="$libdir" "$prefix/convert_in_memory" -D 600 -C 2 examples/label.tif "$prefix/pkg-config.cmy" >/dev/null
cmp "$dotplan_out" "$prefix/pkg-config.cmy"
echo "installed library: find_package and pkg-config builds give dotplan's bytes"
