#!/usr/bin/env bash
# Reading a 1 GiB file whole through the VOQ file reader into a 512 KiB ring pipe that a consumer
# drains, against `cat FILE > /dev/null` of the same warm file, timed as whole processes and run in
# turn. Prints the median wall time of each and the reader's throughput as a share of cat's
# (target at least 0.7). The ring buffer is page-aligned, as the tools' buffers should be; set
# VOQF_READ_BENCH_OFFSET=16 to see the figure for a buffer 16 bytes off (where plain new[] puts it).
#
#   bench/voqf_read/run.sh [BUILD_DIR] [RUNS]     (BUILD_DIR: a Release build, default build/)
#   VOQF_READ_BENCH_FILE=/path/file to put the 1 GiB test file elsewhere (default /tmp).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
runs=${2:-9}
bin=$build/bin/bench/voqf_read_bench
file=${VOQF_READ_BENCH_FILE:-/tmp/voqf_read_bench.bin}
offset=${VOQF_READ_BENCH_OFFSET:-0}
[[ -x $bin ]] || { echo "$bin: not built (cmake --build $build --target voqf_read_bench)" >&2; exit 1; }

"$bin" make "$file" 1024
cat "$file" > /dev/null # warms the page cache
"$bin" read "$file" --offset "$offset" > /dev/null

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
reader_ns=() cat_ns=()
for ((i = 0; i < runs; i++)); do
  t0=$(now); "$bin" read "$file" --offset "$offset" > /dev/null; t1=$(now)
  cat "$file" > /dev/null; t2=$(now)
  reader_ns+=($((t1 - t0))) cat_ns+=($((t2 - t1)))
done
reader=$(printf '%s\n' "${reader_ns[@]}" | median)
cat_time=$(printf '%s\n' "${cat_ns[@]}" | median)
awk -v r="$reader" -v c="$cat_time" -v n="$runs" 'BEGIN {
  printf "reader  median %.3f s  %.2f GB/s\n", r / 1e9, 1073741824 / r
  printf "cat     median %.3f s  %.2f GB/s\n", c / 1e9, 1073741824 / c
  printf "reader throughput / cat throughput = %.2f (median of %d runs each; target at least 0.7)\n", c / r, n
}'
