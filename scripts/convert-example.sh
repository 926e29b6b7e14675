#!/usr/bin/env bash
# Builds dotplan and dotview, converts the sample label examples/label.tif
# into build/label.cmy, checks it and writes its preview build/label.png.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${BUILD_PACKAGES[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDOTPLAN_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target dotplan dotview >/dev/null
build/src/dotplan -I examples/label.tif -O build/label.cmy
build/tools/dotview build/label.cmy -o build/label.png
echo "Dot file: build/label.cmy   Preview: build/label.png"
