#!/usr/bin/env bash
# Delivering every frame of a 1 GiB 16-bit stereo WAVE file through the reader, against
# `cat FILE > /dev/null` of the same warm file, timed as whole processes and run in turn.
# Prints the median wall time of each and the reader's throughput as a share of cat's (target >= 0.5).
#
#   bench/wav_reader/run.sh [BUILD_DIR] [RUNS]     (BUILD_DIR: a Release build, default build/)
#   WAV_READER_BENCH_FILE=/path/file.wav to put the 1 GiB test file elsewhere (default /tmp).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
runs=${2:-9}
bin=$build/bin/bench/wav_reader_bench
file=${WAV_READER_BENCH_FILE:-/tmp/wav_reader_bench.wav}
[[ -x $bin ]] || { echo "$bin: not built (cmake --build $build --target wav_reader_bench)" >&2; exit 1; }

"$bin" make "$file" 1024
cat "$file" > /dev/null # warms the page cache
"$bin" deliver "$file" > /dev/null

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
reader_ns=() cat_ns=()
for ((i = 0; i < runs; i++)); do
  t0=$(now); "$bin" deliver "$file" > /dev/null; t1=$(now)
  cat "$file" > /dev/null; t2=$(now)
  reader_ns+=($((t1 - t0))) cat_ns+=($((t2 - t1)))
done
reader=$(printf '%s\n' "${reader_ns[@]}" | median)
cat_time=$(printf '%s\n' "${cat_ns[@]}" | median)
awk -v r="$reader" -v c="$cat_time" -v n="$runs" 'BEGIN {
  printf "reader  median %.3f s  %.2f GB/s\n", r / 1e9, 1073741824 / r
  printf "cat     median %.3f s  %.2f GB/s\n", c / 1e9, 1073741824 / c
  printf "reader throughput / cat throughput = %.2f (median of %d runs each; target at least 0.5)\n", c / r, n
}'
