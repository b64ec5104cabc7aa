#!/usr/bin/env bash
# sondrel-cli converting 32 one-minute stereo MP3 files to JOV with --jobs 1 against --jobs N
# (default: the number of processors), timed as whole processes and run in turn. Each run
# writes all 32 containers anew. Prints the median wall time of each, the speed-up of N jobs
# over one and its share of N (target: a speed-up of at least 0.7 x N), and checks that both
# give the same containers byte for byte.
#
#   bench/cli_jobs/run.sh [BUILD_DIR] [RUNS] [N]   (BUILD_DIR: a Release build, default build/)
#   CLI_JOBS_BENCH_DIR=/path to put the test files elsewhere (default: a new folder in /tmp).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
runs=${2:-3}
cores=$(nproc)
jobs=${3:-$cores}
cli=$build/bin/sondrel-cli
for t in "$cli" "$build/bin/convert/wav2jov"; do
  [[ -x $t ]] || { echo "$t: not built (scripts/build.sh $build)" >&2; exit 1; }
done
for p in sox lame; do
  command -v $p > /dev/null || { echo "$p is missing: run the README's set-up" >&2; exit 1; }
done
dir=${CLI_JOBS_BENCH_DIR:-$(mktemp -d /tmp/cli-jobs-bench-XXXXXX)}
mkdir -p "$dir/mp3" "$dir/one" "$dir/many"

# 32 different minutes: a tone that differs per file over pink noise, 128 kbit/s.
make_one() {
  local i=$1 d=$2
  [[ -s $d/mp3/song$i.mp3 ]] && return 0
  sox -V1 -D -r 44100 -c 2 -n -b 16 "$d/mp3/song$i.wav" synth 60 sine $((180 + 23 * i)) pinknoise vol 0.7
  lame --quiet -b 128 "$d/mp3/song$i.wav" "$d/mp3/song$i.mp3"
  rm -f "$d/mp3/song$i.wav"
}
export -f make_one
seq 1 32 | xargs -P "$cores" -I{} bash -c 'make_one {} "$0"' "$dir"
cat "$dir"/mp3/*.mp3 > /dev/null # warms the page cache
load_before=$(cut -d' ' -f1 /proc/loadavg)

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
convert() { # convert JOBS DEST
  XDG_CACHE_HOME=$dir/cache "$cli" --from mp3 --to jov --jobs "$1" --overwrite --dest "$2" "$dir"/mp3/*.mp3 > "$dir/log" ||
    { echo "sondrel-cli --jobs $1 failed:" >&2; cat "$dir/log" >&2; exit 1; }
}
one=() many=()
for ((i = 0; i < runs; i++)); do
  t0=$(now); convert 1 "$dir/one"; t1=$(now)
  convert "$jobs" "$dir/many"; t2=$(now)
  one+=($((t1 - t0))) many+=($((t2 - t1)))
done
for f in "$dir"/one/*.jov; do
  cmp -s "$f" "$dir/many/$(basename "$f")" || { echo "$(basename "$f"): --jobs $jobs differs from --jobs 1" >&2; exit 1; }
done
o=$(printf '%s\n' "${one[@]}" | median)
m=$(printf '%s\n' "${many[@]}" | median)
load_after=$(cut -d' ' -f1 /proc/loadavg)
# Other work on the machine takes cores from --jobs N: the load shows how much there was.
awk -v o="$o" -v m="$m" -v n="$runs" -v j="$jobs" -v c="$cores" -v lb="$load_before" -v la="$load_after" 'BEGIN {
  printf "--jobs 1   median %.3f s\n", o / 1e9
  printf "--jobs %-3d median %.3f s\n", j, m / 1e9
  printf "speed-up %.2f on %d cores = %.2f x N (N = %d; median of %d runs each; target at least 0.7 x N)\n", o / m, c, o / m / j, j, n
  printf "load average %s before, %s after\n", lb, la
}'
[[ -n ${CLI_JOBS_BENCH_DIR:-} ]] || rm -rf "$dir"
