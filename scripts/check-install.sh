#!/usr/bin/env bash
# Installs the library from build/ into a throwaway prefix and builds the
# example (plain C) against it four ways: a C-only CMake project through
# find_package(dotplan) with the shared and with the static target, and
# pkg-config with the shared library and statically (pkg-config --static);
# each build converts the sample label and must write the bytes dotplan
# writes.
#
#   bash scripts/check-install.sh      (after bash scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${TEST_PACKAGES[@]}"

build=${DOTPLAN_BUILD:-build}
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

for kind in shared static; do
    static=$([ "$kind" = static ] && echo ON || echo OFF)
    cmake -S examples/consumer -B "$prefix/consumer-$kind" -DCMAKE_PREFIX_PATH="$prefix" -DDOTPLAN_STATIC=$static \
        >/dev/null
    cmake --build "$prefix/consumer-$kind" >/dev/null
    # The static build needs no libdotplan.so at run time.
    if [ "$kind" = static ] && ldd "$prefix/consumer-$kind/convert_in_memory" | grep -q libdotplan; then
        echo "the static consumer build loads libdotplan.so"
        exit 1
    fi
    LD_LIBRARY_PATH="$libdir" "$prefix/consumer-$kind/convert_in_memory" -D 600 -C 2 examples/label.tif \
        "$prefix/find-package-$kind.cmy" >/dev/null
    cmp "$dotplan_out" "$prefix/find-package-$kind.cmy"
done

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -o "$prefix/convert_in_memory" examples/convert_in_memory.c \
    $(pkg-config --cflags --libs dotplan libtiff-4) -lpthread
LD_LIBRARY_PATH="$libdir" "$prefix/convert_in_memory" -D 600 -C 2 examples/label.tif "$prefix/pkg-config.cmy" >/dev/null
cmp "$dotplan_out" "$prefix/pkg-config.cmy"

# Statically: the archive in place of -ldotplan, and nothing but what
# pkg-config --static adds for it.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -o "$prefix/convert_static" examples/convert_in_memory.c \
    $(pkg-config --cflags dotplan libtiff-4) \
    $(pkg-config --static --libs dotplan | sed "s#-ldotplan#$libdir/libdotplan.a#") $(pkg-config --libs libtiff-4)
if ldd "$prefix/convert_static" | grep -q libdotplan; then
    echo "the pkg-config --static build loads libdotplan.so"
    exit 1
fi
"$prefix/convert_static" -D 600 -C 2 examples/label.tif "$prefix/pkg-config-static.cmy" >/dev/null
cmp "$dotplan_out" "$prefix/pkg-config-static.cmy"
echo "installed library: find_package (shared and static, C only) and pkg-config (shared and --static) builds" \
    "give dotplan's bytes"
