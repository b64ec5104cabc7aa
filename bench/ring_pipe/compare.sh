#!/usr/bin/env bash
# Ring pipe against memcpy of the same volume: first both in one process (a ratio per
# run), then each as a whole process, run alternately, with the median wall times.
#   bench/ring_pipe/compare.sh [BUILD_DIR] [RUNS] [MIB]     (defaults: build, 5, 4096)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
runs=${2:-5}
mib=${3:-4096}
bench="$build/bin/bench/ring_pipe_bench"
[[ -x "$bench" ]] || { echo "error: $bench not found: build the tree first (scripts/build.sh $build)" >&2; exit 1; }

echo "== in one process"
"$bench" both --mib "$mib"

wall() { # seconds of one whole run of the given mode
  local start end
  start=$(date +%s.%N)
  "$bench" "$1" --mib "$mib" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

pipe_times=() memcpy_times=()
for ((i = 0; i < runs; i++)); do
  pipe_times+=("$(wall pipe)")
  memcpy_times+=("$(wall memcpy)")
done
p=$(printf '%s\n' "${pipe_times[@]}" | median)
m=$(printf '%s\n' "${memcpy_times[@]}" | median)
echo "== whole processes, $mib MiB each, median of $runs (set-up included)"
awk -v p="$p" -v m="$m" 'BEGIN { printf "ring pipe %.3f s, memcpy %.3f s, pipe/memcpy throughput %.2f\n", p, m, m / p }'
