#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes each for a bounded time: whole
# conversions of input files, then row-by-row conversions through the
# public interface.
#
#   bash fuzz/run-fuzz.sh [SECONDS] [WORKERS]     (defaults: 60 seconds a target, 2 workers)
#
# New inputs go to build-fuzz/corpus and build-fuzz/stream-corpus (the
# committed seeds in fuzz/corpus are read, never written); a crashing input
# is saved in build-fuzz/artifacts/ and the script fails. Reproduce one with:
# build-fuzz/fuzz/dotplan_fuzz FILE (or dotplan_stream_fuzz FILE)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${FUZZ_PACKAGES[@]}"

seconds=${1:-60}
workers=${2:-2}
build=${DOTPLAN_FUZZ_BUILD:-build-fuzz}

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DDOTPLAN_TESTS=OFF -DDOTPLAN_FUZZ=ON >/dev/null
cmake --build "$build" -j"$workers" --target dotplan_fuzz dotplan_stream_fuzz >/dev/null
mkdir -p "$build/corpus" "$build/stream-corpus" "$build/artifacts"

# Inputs up to 8 KB, 1 GB of memory and 20 seconds per input (the target
# itself passes over accepted images beyond its work budget: they are valid
# and merely slow).
"$build/fuzz/dotplan_fuzz" -fork="$workers" -max_total_time="$seconds" -max_len=8192 \
    -rss_limit_mb=1024 -timeout=20 -print_final_stats=1 -print_funcs=0 \
    -artifact_prefix="$build/artifacts/" "$build/corpus" fuzz/corpus

# Row by row: small inputs (the sizes come from the first bytes).
"$build/fuzz/dotplan_stream_fuzz" -fork="$workers" -max_total_time="$seconds" -max_len=4096 \
    -rss_limit_mb=1024 -timeout=20 -print_final_stats=1 -print_funcs=0 \
    -artifact_prefix="$build/artifacts/stream-" "$build/stream-corpus"
