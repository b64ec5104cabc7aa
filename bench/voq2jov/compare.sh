#!/usr/bin/env bash
# voq2jov against cat: makes the VOQ files once (240 MB by default), then times both.
#   bench/voq2jov/compare.sh [BUILD_DIR] [RUNS] [DATA_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
runs=${2:-5}
data=${3:-${TMPDIR:-/tmp}/voq2jov-bench}
bench="$build/bin/bench/voq2jov_bench"
[[ -x "$bench" ]] || { echo "error: $bench not found: build the tree first (scripts/build.sh $build)" >&2; exit 1; }
[[ -f "$data/bench.lst" ]] || "$bench" make "$data"
"$bench" run "$data" "$runs"
