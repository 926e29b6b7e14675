#!/usr/bin/env bash
# Draws a pastel panel and a colour ramp through both halftoning methods
# (-Q 1 and -Q 2), side by side, into docs/quality-compare.png.
#   bash scripts/quality-compare.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" python3 python3-pil

cmake -S . -B build-tone -DCMAKE_BUILD_TYPE=Release -DDOTPLAN_TESTS=OFF >/dev/null
cmake --build build-tone -j"$(nproc)" --target dotplan dotview >/dev/null
/usr/bin/python3 scripts/quality_compare.py build-tone/src/dotplan build-tone/tools/dotview docs/quality-compare.png
