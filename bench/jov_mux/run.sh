#!/usr/bin/env bash
# JOV bytes produced per second by the multiplexer engine (32 stereo 48000 Hz tracks, 360
# phrases of 2 s, about 1.2 GB, from in-memory input pipes), against memcpy of the same
# volume, timed as whole processes and run in turn. Both processes build the same input
# first. Prints the median wall time of each and the engine's throughput as a share of
# memcpy's (target at least 0.3).
#
#   bench/jov_mux/run.sh [BUILD_DIR] [RUNS]     (BUILD_DIR: a Release build, default build/)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
runs=${2:-9}
bin=$build/bin/bench/jov_mux_bench
[[ -x $bin ]] || { echo "$bin: not built (cmake --build $build --target jov_mux_bench)" >&2; exit 1; }

"$bin" mux > /dev/null || { echo "jov_mux_bench mux: the engine's output did not check out" >&2; exit 1; }
now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mux_ns=() copy_ns=()
for ((i = 0; i < runs; i++)); do
  t0=$(now); "$bin" mux > /dev/null; t1=$(now)
  "$bin" memcpy > /dev/null; t2=$(now)
  mux_ns+=($((t1 - t0))) copy_ns+=($((t2 - t1)))
done
mux=$(printf '%s\n' "${mux_ns[@]}" | median)
copy=$(printf '%s\n' "${copy_ns[@]}" | median)
bytes=$("$bin" memcpy | awk '{ print $1 }')
awk -v m="$mux" -v c="$copy" -v b="$bytes" -v n="$runs" 'BEGIN {
  printf "engine  median %.3f s  %.2f GB/s\n", m / 1e9, b / m
  printf "memcpy  median %.3f s  %.2f GB/s\n", c / 1e9, b / c
  printf "engine throughput / memcpy throughput = %.2f (median of %d runs each; target at least 0.3)\n", c / m, n
}'
