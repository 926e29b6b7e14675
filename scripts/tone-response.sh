#!/usr/bin/env bash
# Measures the tone response: flat patches from 0 to 100 % ink (grey and each
# ink alone) converted by dotplan, their dot shares read by dotview, the
# table printed and the curves drawn into docs/tone-response.png.
#   bash scripts/tone-response.sh [STEP]   (default: every 1 %)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" python3 python3-matplotlib

cmake -S . -B build-tone -DCMAKE_BUILD_TYPE=Release -DDOTPLAN_TESTS=OFF >/dev/null
cmake --build build-tone -j"$(nproc)" --target dotplan dotview >/dev/null
/usr/bin/python3 scripts/tone_response.py build-tone/src/dotplan build-tone/tools/dotview docs/tone-response.png "${1:-1}"
