#!/usr/bin/env bash
# Benchmark of the row-by-row conversion and of the filter's cancel:
#  - speed: in one process on the same pixels, the whole-image conversion
#    against the row-by-row one (a push a row), median of RUNS each, on one
#    thread and with the library's own thread count, and their ratio;
#  - peak memory of whole runs: the whole image read into memory and
#    converted (examples/convert_in_memory), the image streamed a scan line
#    at a time (examples/stream_rows), and dotplan itself, on the same files;
#  - the time from SIGTERM to the end of rastertodotplan on a large page
#    (4800 x 24000 pixels at 600 dpi), the signal sent at nine moments of
#    the page.
# Usage: bench/stream.sh [RUNS, default 7]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev libtiff-dev imagemagick python3

runs=${1:-7}
build=build-bench
work=$build/inputs
convert=/usr/bin/convert-im6.q16
mkdir -p "$work"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDOTPLAN_TESTS=OFF -DDOTPLAN_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target dotplan dotplan_stream_bench dotplan_raster_page rastertodotplan \
    convert_in_memory stream_rows >/dev/null
. bench/inputs.sh

echo "speed: whole image against row by row (one push a row), PackBits, median of $runs, milliseconds"
printf '%-8s %4s %-8s %9s %11s %7s\n' input dpi threads whole row-by-row ratio
for name in photo label; do
    for dpi in 300 600; do
        for threads in 1 0; do
            read -r whole rows ratio < <("$build/bench/dotplan_stream_bench" "$work/$name.tif" $dpi 2 $threads "$runs")
            printf '%-8s %4s %-8s %9s %11s %7s\n' $name $dpi "$([ $threads = 0 ] && echo own || echo 1)" \
                "$whole" "$rows" "$ratio"
        done
    done
done

echo
echo "peak memory of whole runs (MB), PackBits; the three dot files are the same"
printf '%-8s %4s %12s %12s %9s\n' input dpi whole-image row-by-row dotplan
peak() { /usr/bin/python3 bench/timed.py "$@" | head -1 | awk '{printf "%.1f", $4 / 1024}'; }
for name in photo label; do
    for dpi in 300 600; do
        whole=$(peak "$build/examples/convert_in_memory" -D $dpi -C 2 "$work/$name.tif" "$work/whole.cmy")
        rows=$(peak "$build/examples/stream_rows" -D $dpi -C 2 "$work/$name.tif" "$work/rows.cmy")
        cli=$(peak "$build/src/dotplan" -D $dpi -C 2 -I "$work/$name.tif" -O "$work/cli.cmy")
        cmp "$work/whole.cmy" "$work/rows.cmy"
        cmp "$work/whole.cmy" "$work/cli.cmy"
        printf '%-8s %4s %12s %12s %9s\n' $name $dpi "$whole" "$rows" "$cli"
    done
done

echo
echo "rastertodotplan: SIGTERM to exit on a 4800 x 24000 page at 600 dpi"
[ -f "$work/big.ras" ] || "$build/bench/dotplan_raster_page" 4800 24000 600 >"$work/big.ras"
/usr/bin/python3 bench/sigterm_latency.py "$build/cups/rastertodotplan" "$work/big.ras" 9
