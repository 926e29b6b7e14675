#!/usr/bin/env bash
# Builds dotplan and converts the sample label examples/label.tif into
# build/label.cmy.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${BUILD_PACKAGES[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDOTPLAN_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target dotplan >/dev/null
build/src/dotplan -I examples/label.tif -O build/label.cmy
echo "Wrote build/label.cmy ($(stat -c %s build/label.cmy) bytes)"
