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
# Then the thread targets, each with its figures, its bound and whether it is
# met, all on whole runs of the executables as users start them, timed by
# bench/timed.py.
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

# The photographic and the label-like input (bench/inputs.sh).
. bench/inputs.sh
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

# Kept for the targets, by input and dpi: ImageMagick's one-thread time, and
# dotplan's one-thread time and peak memory and its own choice's peak memory.
declare -A im_one_s dp_one_s dp_one_kb dp_auto_kb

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
        im_one_s[$name-$dpi]=$base; dp_one_s[$name-$dpi]=$t; dp_one_kb[$name-$dpi]=$kb
        read -r t kb < <(measure "$dotplan" -I "$input" -O "$work/out.cmy" -C 2 -D "$dpi")
        row "dotplan (own choice)" "$t" "$kb" "$base" "$dots"
        dp_auto_kb[$name-$dpi]=$kb
        # The budget of halftoneBytesNeeded (src/halftone/memory_bound.cpp): three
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

# ---------------------------------------------------------------------------
# The thread targets. Every figure comes from whole runs of the executables
# as users start them, on both inputs at 300 and 600 dpi, -C 2, output to a
# file here (the run syncs it itself): dotplan with its own choice of
# threads, and the same binary pinned to one processor with taskset (the
# one-core run). Times are medians of $runs repetitions, the runs compared
# taken in turn within each repetition, first one way round and then the
# other, so that the machine's drift falls on all of them alike.

# Peak memory per dot (bytes) of dotplan's runs before this work, as this
# script measured them: the memory target holds the runs to these.
readonly PEAK_300_ONE_THREAD=3.71
readonly PEAK_300_OWN_CHOICE=3.87
readonly PEAK_600_ONE_THREAD=3.33
readonly PEAK_600_OWN_CHOICE=3.51

# The processors this script may use. The one-core run goes on the last of
# them, the eight side by side on the last eight (sharing them in turn when
# there are fewer), the busy loops and the batch's pinned runs one on each.
read -r -a cpus < <(/usr/bin/python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
ncpus=${#cpus[@]}
pin=${cpus[ncpus - 1]}
eight_cpu() { if [ "$ncpus" -ge 8 ]; then echo "${cpus[ncpus - 8 + $1]}"; else echo "${cpus[$1 % ncpus]}"; fi; }
eight_set=$(for i in $(seq 0 7); do eight_cpu "$i"; done | sort -n | uniq | paste -sd, -)

log=$work/targets.log
verdicts=$work/verdicts.log
: >"$log"
: >"$verdicts"

# Runs commands together (separated by :::) and logs, under KEY, a line
# "KEY wall user system peak_kB" for each, "KEY.batch wall" for the batch
# and "KEY.slowest wall" for the slowest of them.
record() {
    local key=$1
    shift
    timed "$@" | awk -v k="$key" '/^batch / {print k ".batch", $2; next}
        {print k, $0; if ($1 > m) m = $1} END {print k ".slowest", m}' >>"$log"
}

# Median over the log's lines for KEY of wall time, CPU time (user +
# system) or peak memory: med KEY wall|cpu|kb.
med() {
    awk -v k="$1" -v f="$2" '$1 == k {print f == "cpu" ? $3 + $4 : f == "kb" ? $5 : $2}' "$log" | median
}

# Sets conv to the arguments of one conversion: conversion NAME DPI OUTPUT.
conversion() { conv=(-I "$work/$1.tif" -O "$work/$3" -C 2 -D "$2"); }

# One automatic run and one one-core run, logged under KEY: own_run KEY
# NAME DPI, core_run KEY NAME DPI.
own_run() { conversion "$2" "$3" t-own.cmy; record "$1" "$dotplan" "${conv[@]}"; }
core_run() { conversion "$2" "$3" t-core.cmy; record "$1" taskset -c "$pin" "$dotplan" "${conv[@]}"; }

# COUNT conversions of one input at one dpi at once, as separate processes:
# side_by_side COUNT PLACE NAME DPI, PLACE being "auto" (unpinned), "own"
# (each on its own processor of the script's) or "eight" (on the eight's).
side_by_side() {
    local count=$1 place=$2 name=$3 dpi=$4 cmd=() i
    for i in $(seq 0 $((count - 1))); do
        [ "$i" -gt 0 ] && cmd+=(:::)
        case $place in
            own) cmd+=(taskset -c "${cpus[i % ncpus]}") ;;
            eight) cmd+=(taskset -c "$(eight_cpu "$i")") ;;
        esac
        conversion "$name" "$dpi" "side-$i.cmy"
        cmd+=("$dotplan" "${conv[@]}")
    done
    printf '%s\n' "${cmd[@]}"
}

# Prints a row and notes its verdict under the target: row TARGET TEXT.
row_verdict() {
    echo "$2"
    case $2 in *"NOT met") echo "$1 no" ;; *) echo "$1 yes" ;; esac >>"$verdicts"
}

# Busy loops, one pinned to each processor, for the loaded-machine target.
# The script stops every one of them, by process id, however it ends; should
# it be killed outright, each still gives up by itself after loop_limit
# seconds, far more than the measurement under load takes.
loop_limit=$((120 + 30 * runs))
loops=()
stop_loops() {
    local p
    for p in "${loops[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${loops[@]}"; do wait "$p" 2>/dev/null || true; done
    loops=()
}
trap stop_loops EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

inputs=(photo label)
resolutions=(300 600)

# Brings the inputs and the programs into the page cache.
for name in "${inputs[@]}"; do
    conversion "$name" 300 warm.cmy
    timed "$dotplan" "${conv[@]}" >/dev/null
done

# Latency, CPU time and what the machine gives eight processors, in the same
# repetitions: the automatic run, the one-core run, and eight one-core runs
# side by side.
for name in "${inputs[@]}"; do
    for dpi in "${resolutions[@]}"; do
        k=$name-$dpi
        mapfile -t eight < <(side_by_side 8 eight "$name" "$dpi")
        for r in $(seq "$runs"); do
            if [ $((r % 2)) = 1 ]; then
                own_run "$k.auto" "$name" "$dpi"; core_run "$k.one" "$name" "$dpi"; record "$k.eight" "${eight[@]}"
            else
                record "$k.eight" "${eight[@]}"; core_run "$k.one" "$name" "$dpi"; own_run "$k.auto" "$name" "$dpi"
            fi
        done
    done
done

# Batch: as many automatic runs at once as there are processors, against the
# same runs pinned one to a processor; the batch's wall time, first start to
# last end.
batch_inputs=("photo 300" "photo 600")
for b in "${batch_inputs[@]}"; do
    read -r name dpi <<<"$b"
    mapfile -t free < <(side_by_side "$ncpus" auto "$name" "$dpi")
    mapfile -t pinned < <(side_by_side "$ncpus" own "$name" "$dpi")
    for r in $(seq "$runs"); do
        if [ $((r % 2)) = 1 ]; then
            record "batch-$name-$dpi.auto" "${free[@]}"; record "batch-$name-$dpi.pinned" "${pinned[@]}"
        else
            record "batch-$name-$dpi.pinned" "${pinned[@]}"; record "batch-$name-$dpi.auto" "${free[@]}"
        fi
    done
done

# Loaded machine: one busy loop on each processor, then the automatic run
# and the one-core run under that load.
for c in "${cpus[@]}"; do
    taskset -c "$c" bash -c "while ((SECONDS < $loop_limit)); do :; done" &
    loops+=($!)
done
sleep 0.5
for name in "${inputs[@]}"; do
    for dpi in "${resolutions[@]}"; do
        k=loaded-$name-$dpi
        for r in $(seq "$runs"); do
            if [ $((r % 2)) = 1 ]; then
                own_run "$k.auto" "$name" "$dpi"; core_run "$k.one" "$name" "$dpi"
            else
                core_run "$k.one" "$name" "$dpi"; own_run "$k.auto" "$name" "$dpi"
            fi
        done
    done
done
for p in "${loops[@]}"; do
    kill -0 "$p" 2>/dev/null || { echo "a busy loop ended before the measurement under load did" >&2; exit 1; }
done
stop_loops

# The choice on 1, 2 and 4 processors: the automatic run under taskset on the
# first one, two and four of the script's processors, against the one-core
# run on the first of them, photo at 300 dpi; sets the machine cannot give
# are left out. On one processor the two are the same command, so that row
# shows how far two identical runs differ here; a forced one-thread run on
# that processor is timed too, for what the choice costs there.
sets=()
for n in 1 2 4; do
    [ "$ncpus" -ge "$n" ] && sets+=("$(printf '%s\n' "${cpus[@]:0:n}" | paste -sd, -)")
done
for r in $(seq "$runs"); do
    steps=(set-one set-thread)
    for s in "${sets[@]}"; do steps+=("set-$s"); done
    [ $((r % 2)) = 0 ] && mapfile -t steps < <(printf '%s\n' "${steps[@]}" | tac)
    conversion photo 300 t-set.cmy
    for key in "${steps[@]}"; do
        case $key in
            set-one) record "$key" taskset -c "${cpus[0]}" "$dotplan" "${conv[@]}" ;;
            set-thread) record "$key" taskset -c "${cpus[0]}" "$threads" 1 "${conv[@]}" ;;
            *) record "$key" taskset -c "${key#set-}" "$dotplan" "${conv[@]}" ;;
        esac
    done
done

# Exact bytes: the file of every forced thread count, 1 to 8, and of the
# automatic run, against the one-thread file; the nine runs side by side.
declare -A bytes_differ
for name in "${inputs[@]}"; do
    for dpi in "${resolutions[@]}"; do
        cmd=()
        for n in 1 2 3 4 5 6 7 8; do
            conversion "$name" "$dpi" "bytes-$n.cmy"
            cmd+=("$threads" "$n" "${conv[@]}" :::)
        done
        conversion "$name" "$dpi" bytes-auto.cmy
        cmd+=("$dotplan" "${conv[@]}")
        rm -f "$work"/bytes-*.cmy
        timed "${cmd[@]}" >/dev/null
        differ=""
        for n in 2 3 4 5 6 7 8 auto; do
            cmp -s "$work/bytes-1.cmy" "$work/bytes-$n.cmy" || differ+=" $n"
        done
        bytes_differ[$name-$dpi]=$differ
    done
done

# Stage times of a one-thread run, from the run itself: with
# DOTPLAN_STAGE_TIMES=1 it writes "stage NAME MILLISECONDS" lines to standard
# error. A build that writes none gets no table.
stage_names=(open read separate walk encode write commit whole)
stages=$work/stages.log
: >"$stages"
stage_run() {
    conversion "$1" "$2" t-stage.cmy
    DOTPLAN_STAGE_TIMES=1 timeout 300 "$threads" 1 "${conv[@]}" >"$work/stage.out" 2>&1 ||
        { cat "$work/stage.out" >&2; echo "the one-thread run for stage times failed" >&2; exit 1; }
    awk -v k="$1-$2" 'NF == 3 && $1 == "stage" && $3 ~ /^[0-9.]+$/ {print k, $2, $3}' "$work/stage.out" >>"$stages"
}
stage_run photo 300
if [ -s "$stages" ]; then
    for name in "${inputs[@]}"; do
        for dpi in "${resolutions[@]}"; do
            for r in $(seq "$runs"); do
                [ "$name-$dpi-$r" = photo-300-1 ] || stage_run "$name" "$dpi"
            done
        done
    done
fi

# The figures, bounds and verdicts.
echo
echo "Targets (whole runs of $dotplan; one-core run: taskset -c $pin; medians of $runs)"
verdict='function verdict(ok) {return ok ? "met" : "NOT met"}'

echo "1. Latency: speed = t(one core) / t(own choice), against B = 8 x t(one core) / t(slowest of eight"
echo "   one-core runs side by side, on processors $eight_set), B measured per input and dpi in the same"
echo "   repetitions; bound: speed >= 0.45 x min(B, 8) and >= 1"
printf '   %-6s %4s  %9s %9s %6s  %10s %5s  %-22s %s\n' input dpi one_core_s own_s speed slowest_s B bound verdict
for name in "${inputs[@]}"; do
    for dpi in "${resolutions[@]}"; do
        k=$name-$dpi
        row_verdict 1 "$(awk -v n="$name" -v d="$dpi" -v one="$(med "$k.one" wall)" -v own="$(med "$k.auto" wall)" \
            -v slow="$(med "$k.eight.slowest" wall)" "$verdict"'
            BEGIN {s = one / own; b = 8 * one / slow; bound = 0.45 * (b < 8 ? b : 8)
                   printf "   %-6s %4s  %9.3f %9.3f %6.3f  %10.3f %5.2f  >= %5.3f and >= 1.000  %s\n",
                       n, d, one, own, s, slow, b, bound, verdict(s >= bound && s >= 1)}')"
    done
done

echo "2. CPU time: user + system of the own choice / that of the one-core run; bound <= 1.30"
printf '   %-6s %4s  %9s %9s %6s  %s\n' input dpi one_cpu_s own_cpu_s ratio verdict
for name in "${inputs[@]}"; do
    for dpi in "${resolutions[@]}"; do
        k=$name-$dpi
        row_verdict 2 "$(awk -v n="$name" -v d="$dpi" -v one="$(med "$k.one" cpu)" -v own="$(med "$k.auto" cpu)" "$verdict"'
            BEGIN {r = own / one; printf "   %-6s %4s  %9.3f %9.3f %6.3f  %s\n", n, d, one, own, r, verdict(r <= 1.30)}')"
    done
done

echo "3. Batch: $ncpus runs at once (one per processor), own choice against each pinned to its own processor;"
echo "   wall time of the whole batch, photo only; bound: own / pinned <= 1.05"
printf '   %-6s %4s  %9s %9s %6s  %s\n' input dpi pinned_s own_s ratio verdict
for b in "${batch_inputs[@]}"; do
    read -r name dpi <<<"$b"
    k=batch-$name-$dpi
    row_verdict 3 "$(awk -v n="$name" -v d="$dpi" -v pinned="$(med "$k.pinned.batch" wall)" -v own="$(med "$k.auto.batch" wall)" "$verdict"'
        BEGIN {r = own / pinned; printf "   %-6s %4s  %9.3f %9.3f %6.3f  %s\n", n, d, pinned, own, r, verdict(r <= 1.05)}')"
done

echo "4. Loaded machine: a busy loop on each of the $ncpus processors; t(own choice) / t(one core) under that"
echo "   load; bound <= 1.05"
printf '   %-6s %4s  %9s %9s %6s  %s\n' input dpi one_core_s own_s ratio verdict
for name in "${inputs[@]}"; do
    for dpi in "${resolutions[@]}"; do
        k=loaded-$name-$dpi
        row_verdict 4 "$(awk -v n="$name" -v d="$dpi" -v one="$(med "$k.one" wall)" -v own="$(med "$k.auto" wall)" "$verdict"'
            BEGIN {r = own / one; printf "   %-6s %4s  %9.3f %9.3f %6.3f  %s\n", n, d, one, own, r, verdict(r <= 1.05)}')"
    done
done

echo "5. Keep: (a) dotplan on one thread / ImageMagick's Floyd-Steinberg on one thread (the first table's"
echo "   times), bound <= 0.30; (b) the same bytes from 1 to 8 threads and the own choice; (c) peak memory per"
echo "   dot (the first table's) at most the figures before this work"
printf '   %-6s %4s  %-4s %-40s %-22s %s\n' input dpi part figure bound verdict
for name in "${inputs[@]}"; do
    for dpi in "${resolutions[@]}"; do
        k=$name-$dpi
        row_verdict 5 "$(awk -v n="$name" -v d="$dpi" -v dp="${dp_one_s[$k]}" -v im="${im_one_s[$k]}" "$verdict"'
            BEGIN {r = dp / im; printf "   %-6s %4s  %-4s %-40s %-22s %s\n", n, d, "(a)",
                sprintf("%.3f s / %.3f s = %.3f", dp, im, r), "<= 0.30", verdict(r <= 0.30)}')"
        differ=${bytes_differ[$k]}
        figure="1-8 threads and own choice identical"
        [ -n "$differ" ] && figure="differ from 1 thread:$differ"
        row_verdict 5 "$(printf '   %-6s %4s  %-4s %-40s %-22s %s' "$name" "$dpi" "(b)" "$figure" identical \
            "$([ -z "$differ" ] && echo met || echo "NOT met")")"
        width=2400; [ "$dpi" = 600 ] && width=4800
        one_bound=$PEAK_300_ONE_THREAD; own_bound=$PEAK_300_OWN_CHOICE
        [ "$dpi" = 600 ] && { one_bound=$PEAK_600_ONE_THREAD; own_bound=$PEAK_600_OWN_CHOICE; }
        for which in "one thread:${dp_one_kb[$k]}:$one_bound" "own choice:${dp_auto_kb[$k]}:$own_bound"; do
            IFS=: read -r label kb bound <<<"$which"
            row_verdict 5 "$(awk -v n="$name" -v d="$dpi" -v label="$label" -v kb="$kb" -v dots="$((width * 3600))" \
                -v bound="$bound" "$verdict"'
                BEGIN {pd = kb * 1024 / dots; printf "   %-6s %4s  %-4s %-40s %-22s %s\n", n, d, "(c)",
                    sprintf("%s: %.2f B/dot", label, pd), sprintf("<= %.2f", bound), verdict(pd <= bound + 0)}')"
        done
    done
done

echo "6. The own choice under taskset on 1, 2 and 4 processors, against the one-core run on processor"
echo "   ${cpus[0]} (photo, 300 dpi); bound: speed >= 1, CPU ratio <= 1.30. Also against a forced one-thread"
echo "   run on that processor (dotplan_threads 1), for information."
[ "$ncpus" -lt 4 ] && echo "   (left out: the sets of more than the $ncpus processors this script may use)"
printf '   %-12s %7s %6s %7s  %-8s %-7s  %s\n' processors own_s speed cpu/one speed/1t cpu/1t verdict
one=$(med set-one wall); one_cpu=$(med set-one cpu)
thread=$(med set-thread wall); thread_cpu=$(med set-thread cpu)
for s in "${sets[@]}"; do
    row_verdict 6 "$(awk -v s="$s" -v one="$one" -v onec="$one_cpu" -v th="$thread" -v thc="$thread_cpu" \
        -v own="$(med "set-$s" wall)" -v ownc="$(med "set-$s" cpu)" "$verdict"'
        BEGIN {sp = one / own; c = ownc / onec
               printf "   %-12s %7.3f %6.3f %7.3f  %-8.3f %-7.3f  %s\n", s, own, sp, c, th / own, ownc / thc,
                   verdict(sp >= 1 && c <= 1.30)}')"
done

echo "7. Stages of a one-thread run (dotplan_threads 1, as the run times them itself): median ms, and in"
echo "   brackets the share of the whole run"
if [ -s "$stages" ]; then
    names=("${stage_names[@]}")
    for extra in $(awk '!seen[$2]++ {print $2}' "$stages"); do
        case " ${stage_names[*]} " in *" $extra "*) ;; *) names+=("$extra") ;; esac
    done
    line=$(printf '   %-9s' stage)
    for name in "${inputs[@]}"; do
        for dpi in "${resolutions[@]}"; do line+=$(printf ' %14s' "$name $dpi"); done
    done
    echo "$line"
    for stage in "${names[@]}"; do
        line=$(printf '   %-9s' "$stage")
        for name in "${inputs[@]}"; do
            for dpi in "${resolutions[@]}"; do
                k=$name-$dpi
                whole=$(awk -v k="$k" '$1 == k && $2 == "whole" {print $3}' "$stages" | median || true)
                ms=$(awk -v k="$k" -v s="$stage" '$1 == k && $2 == s {print $3}' "$stages" | median || true)
                line+=$(awk -v ms="$ms" -v w="${whole:-0}" -v s="$stage" 'BEGIN {if (ms == "") cell = "-";
                    else if (w > 0 && s != "whole") cell = sprintf("%.1f (%.0f%%)", ms, 100 * ms / w); else cell = sprintf("%.1f", ms)
                    printf " %14s", cell}')
            done
        done
        echo "$line"
    done
else
    echo "   no stage times from this build"
fi

echo
echo "Summary:"
for t in "1 latency" "2 CPU time" "3 batch" "4 loaded machine" "5 keep" "6 on 1, 2 and 4 processors"; do
    awk -v t="${t%% *}" -v what="${t#* }" '$1 == t {n++; if ($2 == "yes") m++}
        END {if (n) printf "  %s %-26s %-8s (%d of %d rows met)\n", t, what ":", m == n ? "met" : "NOT met", m, n}' "$verdicts"
done
