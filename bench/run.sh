#!/usr/bin/env bash
# Benchmark: dotplan against ImageMagick's Floyd-Steinberg dither on the same
# inputs, in the same run, and Google Benchmark timings of the halftoning
# pass. Usage: bench/run.sh [runs per measurement, default 5]
#
# Prints, for each input and resolution, the median wall time, megapixels per
# second (of the dot file: rows x dots per row) and peak memory of dotplan on
# one thread and with the thread count it picks itself, the same for
# ImageMagick (one thread and its default), the ratio of dotplan's time to
# ImageMagick's, dotplan's peak memory per dot, and the memory budget that
# dotplan's check holds an image of that size to.
# Then the halftoning pass alone, per thread count, with its speed-up.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev imagemagick python3

runs=${1:-5}
build=build-bench
work=$build/inputs
convert=/usr/bin/convert-im6.q16
dotplan=$build/src/dotplan
threads=$build/bench/dotplan_threads
mkdir -p "$work"

# Times whole runs, started together: one line "wall user system peak_kB" a
# command, then "batch wall" (see bench/timed.py).
timed() { /usr/bin/python3 bench/timed.py "$@"; }

# Median of the numbers on standard input, one a line (the mean of the two
# middle ones for an even count); fails on none.
median() {
    sort -g | awk '{v[NR] = $1} END {if (NR == 0) exit 1; print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDOTPLAN_TESTS=OFF -DDOTPLAN_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target dotplan dotplan_threads dotplan_halftone_bench >/dev/null

# Inputs, made the same way every time: a photographic label (plasma fractal,
# fixed seed) and a label-like one (white with coloured artwork), both 2400 x
# 3600, uncompressed RGB; their copies doubled across for ImageMagick's 600
# dpi comparison; and the eight ink colours as ImageMagick's palette.
tiff_out=(-alpha off -depth 8 -type TrueColor -compress none)
[ -f "$work/photo.tif" ] || $convert -seed 7 -size 2400x3600 plasma:fractal "${tiff_out[@]}" "$work/photo.tif"
[ -f "$work/label.tif" ] || $convert -size 2400x3600 xc:white \
    -fill '#1f6fd0' -draw 'rectangle 200,300 2200,900' \
    -fill '#e03020' -draw 'circle 1200,2000 1200,1450' \
    -fill '#20a040' -draw 'polygon 300,3300 1200,2600 2100,3300' \
    -fill '#f0c000' -draw 'roundrectangle 400,1100 2000,1300 40,40' \
    -fill '#303030' -draw 'rectangle 200,3400 2200,3450' "${tiff_out[@]}" "$work/label.tif"
for name in photo label; do
    [ -f "$work/$name-wide.tif" ] || $convert "$work/$name.tif" -sample 200%x100% "${tiff_out[@]}" "$work/$name-wide.tif"
done
[ -f "$work/palette.png" ] || $convert xc:black xc:red xc:lime xc:blue xc:cyan xc:magenta xc:yellow xc:white \
    +append -alpha off "$work/palette.png"

# Runs a command $runs times; prints "median_seconds peak_kilobytes", or
# nothing if a run fails.
measure() {
    local lines="" line
    for _ in $(seq "$runs"); do
        line=$(timed "$@") || return 1
        lines+="${line%%$'\n'*}"$'\n'
    done
    echo "$(awk 'NF {print $1}' <<<"$lines" | median) $(awk '$4 > p {p = $4} END {print p}' <<<"$lines")"
}

steal_ticks() { awk '/^cpu /{print $9}' /proc/stat; }
user_ticks() { awk '/^cpu /{print $2}' /proc/stat; }

printf '%-6s %4s  %-24s %8s %8s %9s %7s %9s\n' input dpi program median_s Mpx_s peak_MB ratio peak_B/dot
steal0=$(steal_ticks); user0=$(user_ticks)
for name in photo label; do
    input=$work/$name.tif
    read -r im1 im1_kb < <(measure $convert -limit thread 1 "$input" -dither FloydSteinberg -remap "$work/palette.png" "$work/im.tif")
    read -r imN imN_kb < <(measure $convert "$input" -dither FloydSteinberg -remap "$work/palette.png" "$work/im.tif")
    read -r im1w im1w_kb < <(measure $convert -limit thread 1 "$work/$name-wide.tif" -dither FloydSteinberg -remap "$work/palette.png" "$work/im.tif")
    for dpi in 300 600; do
        width=2400; [ "$dpi" = 600 ] && width=4800
        mpx=$(awk -v w="$width" 'BEGIN {print w * 3600 / 1e6}')
        base=$im1; base_kb=$im1_kb; baseN=$imN
        [ "$dpi" = 600 ] && { base=$im1w; base_kb=$im1w_kb; baseN=""; }
        row() { awk -v n="$name" -v d="$dpi" -v p="$1" -v t="$2" -v kb="$3" -v mpx="$mpx" -v b="$4" -v dots="${5:-}" \
            'BEGIN {r = b == "" ? "" : sprintf("%.3f", t / b); pd = dots == "" ? "" : sprintf("%.2f", kb * 1024 / dots);
                    printf "%-6s %4s  %-24s %8.3f %8.1f %9.1f %7s %9s\n", n, d, p, t, mpx / t, kb / 1024, r, pd}'; }
        row "imagemagick 1 thread" "$base" "$base_kb" ""
        [ -n "$baseN" ] && row "imagemagick default" "$baseN" "$imN_kb" ""
        dots=$((width * 3600))
        read -r t kb < <(measure "$threads" 1 -I "$input" -O "$work/out.cmy" -C 2 -D "$dpi")
        row "dotplan 1 thread" "$t" "$kb" "$base" "$dots"
        read -r t kb < <(measure "$dotplan" -I "$input" -O "$work/out.cmy" -C 2 -D "$dpi")
        row "dotplan (own choice)" "$t" "$kb" "$base" "$dots"
        # The budget of halftoneBytesNeeded (src/halftone/dot_choice.cpp): three
        # bytes a dot and two large pages, three 56-byte row records a row, 18
        # slots of 44 bytes and 8 fetch buffers of 7 bytes a dot across, 8 MB
        # for the program.
        budget=$(awk -v w="$width" -v r=3600 'BEGIN {b = 3 * r * w + 4 * 1048576 + 3 * (r + 1) * 56 + 18 * (w + 1) * 44 + 8 * (w + 1) * 7 + 8 * 1048576;
                    printf "%.1f MB (%.2f B/dot)", b / 1048576, b / (r * w)}')
        printf '%-6s %4s  %-24s %37s\n' "$name" "$dpi" "memory budget" "$budget"
    done
done
steal1=$(steal_ticks); user1=$(user_ticks)
echo "CPU time stolen by the host during these runs: $((steal1 - steal0)) ticks, against $((user1 - user0)) ticks of user time"

echo
# Each figure is the median of $runs repetitions, taken in a random order
# across the benchmarks, so that the machine's changes from minute to minute
# fall on every thread count alike. One repetition has no aggregates: its
# figures are the runs themselves.
agg=_median; [ "$runs" -gt 1 ] || agg=
echo "Halftoning pass alone (photo, 300 dpi), wall time per dot, median of $runs:"
"$build/bench/dotplan_halftone_bench" --input="$work/photo.tif" --benchmark_format=console \
    --benchmark_repetitions="$runs" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/halftone.csv" --benchmark_out_format=csv 2>/dev/null | grep -E "^(Separation|DotChoice|Halftoning).*$agg" | sort -t/ -k1,1 -k2,2n
echo
echo "Speed-up of the halftoning pass (halftoneImage) over one thread:"
awk -F, -v agg="$agg" '$1 ~ "^\"Halftoning/.*" agg "\"$" {split($1, a, "/"); n = a[2] + 0; t[n] = $3} END {for (n in t) if (n > 0) printf "  %d threads: %.2f x\n", n, t[1] / t[n]}' \
    "$work/halftone.csv" | sort -n -k1

# What the machine gives N threads at once: N one-thread halftoning passes
# run side by side as separate processes share no data, so the slowest of
# them shows how fast N processors go together here. A wavefront goes at the
# pace of its slowest thread, so N x (one pass alone) / (slowest of the N)
# bounds its speed-up on this machine.
echo
echo "N one-thread halftoning passes at once, as separate processes (ms each), and the bound N x alone / slowest:"
one_pass() {
    "$build/bench/dotplan_halftone_bench" --input="$work/photo.tif" --benchmark_filter='^Halftoning/1/' \
        --benchmark_format=csv 2>/dev/null | awk -F, '/^"Halftoning/ {print $3}'
}
alone=$(one_pass)
for n in 2 3 4 8; do
    for i in $(seq "$n"); do one_pass > "$work/side-$i.txt" & done
    wait
    cat $(seq -f "$work/side-%g.txt" "$n") | sort -n | awk -v n="$n" -v a="$alone" \
        '{t[NR] = $1; s = s sprintf(" %.0f", $1)} END {printf "  %d at once:%s  (alone %.0f): bound %.2f x\n", n, s, a, n * a / t[NR]}'
done

