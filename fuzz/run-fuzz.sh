#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes each for a bounded time: whole
# conversions of input files (two thirds of SECONDS) and whole runs of the
# print filter on CUPS raster streams (the last third), then row-by-row
# conversions through the public interface (SECONDS).
#
#   bash fuzz/run-fuzz.sh [SECONDS] [WORKERS]     (defaults: 60 seconds, 2 workers)
#
# New inputs go to build-fuzz/corpus, build-fuzz/raster-corpus and
# build-fuzz/stream-corpus (the committed seeds in fuzz/corpus are read,
# never written; the raster seeds are written by make_raster_seeds into
# build-fuzz/raster-seeds); a crashing input is saved in
# build-fuzz/artifacts/ and the script fails. Reproduce one with:
# build-fuzz/fuzz/dotplan_fuzz FILE (or raster_fuzz FILE, or
# dotplan_stream_fuzz FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${FUZZ_PACKAGES[@]}"

seconds=${1:-60}
workers=${2:-2}
build=${DOTPLAN_FUZZ_BUILD:-build-fuzz}
raster_seconds=$((seconds / 3))
file_seconds=$((seconds - raster_seconds))

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DDOTPLAN_TESTS=OFF -DDOTPLAN_FUZZ=ON >/dev/null
cmake --build "$build" -j"$workers" --target dotplan_fuzz raster_fuzz make_raster_seeds dotplan_stream_fuzz >/dev/null
mkdir -p "$build/corpus" "$build/raster-corpus" "$build/raster-seeds" "$build/stream-corpus" "$build/artifacts"
"$build/fuzz/make_raster_seeds" "$build/raster-seeds"

# Inputs up to 8 KB, 1 GB of memory and 20 seconds per input (the targets
# themselves pass over accepted images beyond their work budgets: they are
# valid and merely slow).
"$build/fuzz/dotplan_fuzz" -fork="$workers" -max_total_time="$file_seconds" -max_len=8192 \
    -rss_limit_mb=1024 -timeout=20 -print_final_stats=1 -print_funcs=0 \
    -artifact_prefix="$build/artifacts/" "$build/corpus" fuzz/corpus

# The filter's messages go to standard error, which the fuzzer closes for
# its speed (its own reports still appear). libcups takes a row buffer of
# the bytes per line a header gives, up to 4 GB, whatever the page's rows:
# such a block, never touched, is let through; resident memory stays held
# to 1 GB.
"$build/fuzz/raster_fuzz" -fork="$workers" -max_total_time="$raster_seconds" -max_len=8192 \
    -rss_limit_mb=1024 -malloc_limit_mb=8192 -timeout=20 -print_final_stats=1 -print_funcs=0 -close_fd_mask=2 \
    -artifact_prefix="$build/artifacts/raster-" "$build/raster-corpus" "$build/raster-seeds"

# Row by row: small inputs (the sizes come from the first bytes).
"$build/fuzz/dotplan_stream_fuzz" -fork="$workers" -max_total_time="$seconds" -max_len=4096 \
    -rss_limit_mb=1024 -timeout=20 -print_final_stats=1 -print_funcs=0 \
    -artifact_prefix="$build/artifacts/stream-" "$build/stream-corpus"
