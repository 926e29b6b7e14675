#!/usr/bin/env bash
# Print quality of dotplan's two halftoning methods (-Q 1 today's, -Q 2 the
# high-quality one) beside Floyd-Steinberg, Jarvis-Judice-Ninke and
# Ostromoukhov's variable-coefficient error diffusion, judged as a print.
#   bash bench/print-quality.sh [whole runs per method, default 5]
#
# The model (ideal inks, S-CIELAB at 300 dpi seen from 30 cm, physical units
# at 600 dpi across) is stated at the top of bench/print_quality.cpp, which
# makes every patch and image itself and prints the table: flat patches
# (tone, neutral grey, mean dE00), S-CIELAB on four images, texture
# anisotropy and graininess, each at 300 and at 600 dpi across, then whether
# -Q 2 gives the same bytes on every processor path and thread count.
# This script then times the halftoning pass on one thread, and whole runs
# of dotplan on one thread with -Q 1 and -Q 2 on a 2400 x 3600 photograph
# (alternating, median wall time and peak memory), against the memory
# dotplan's check counts for the image; and, for comparison, -Q 1 with the
# thread count dotplan picks itself (-Q 2 always runs on one thread).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev python3

runs=${1:-5}
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDOTPLAN_TESTS=OFF -DDOTPLAN_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target dotplan_print_quality dotplan_threads dotplan >/dev/null
quality=$build/bench/dotplan_print_quality
threads=$build/bench/dotplan_threads
dotplan=$build/src/dotplan

"$quality" table
"$quality" speed

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$quality" write-photo "$work/photo.tif"

median() {
    sort -g | awk '{v[NR] = $1} END {if (NR == 0) exit 1; print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

echo
echo "== whole runs on one thread, 2400 x 3600 photograph, median of $runs =="
printf '%-22s %12s %12s %14s %14s\n' "" "wall s" "ns/dot" "peak MB" "budget MB"
for dpi in 300 600; do
    dots=$((2400 * 3600 * (dpi / 300)))
    budget=$("$quality" budget 3600 $((2400 * dpi / 300)))
    declare -A wall=() peak=()
    for q in 1 2 own; do
        : >"$work/times$q"
        : >"$work/peak$q"
    done
    for ((i = 0; i < runs; i++)); do
        for q in 1 2 own; do
            if [ "$q" = own ]; then
                run=("$dotplan" -Q 1)
            else
                run=("$threads" 1 -Q "$q")
            fi
            line=$(/usr/bin/python3 bench/timed.py "${run[@]}" -I "$work/photo.tif" -O "$work/out$q.cmy" -D "$dpi" -C 2)
            line=${line%%$'\n'*}
            echo "$line" | awk '{print $1}' >>"$work/times$q"
            echo "$line" | awk '{print $4}' >>"$work/peak$q"
        done
    done
    for q in 1 2; do
        wall[$q]=$(median <"$work/times$q")
        peak[$q]=$(median <"$work/peak$q")
        printf '%-22s %12.3f %12.2f %14.1f %14d\n' "-Q $q, $dpi dpi across" "${wall[$q]}" \
            "$(awk -v w="${wall[$q]}" -v d="$dots" 'BEGIN {print w / d * 1e9}')" \
            "$(awk -v k="${peak[$q]}" 'BEGIN {print k / 1024}')" "$budget"
    done
    awk -v a="${wall[1]}" -v b="${wall[2]}" -v d="$dpi" 'BEGIN {printf "  ratio -Q 2 / -Q 1 at %d dpi across: %.3f (target <= 1.5)\n", d, b / a}'
    own=$(median <"$work/timesown")
    awk -v a="$own" -v b="${wall[2]}" -v d="$dpi" 'BEGIN {printf "  -Q 1 on the threads dotplan picks: %.3f s; -Q 2 (one thread) takes %.2f times as long\n", a, b / a}'
done
