#!/usr/bin/env bash
# voq2wav decoding a 5-minute stereo 44.1 kHz VOQ stream into a 16-bit WAVE file, against
# sox decoding an IMA ADPCM WAVE file of the same audio into a 16-bit WAVE file, timed as
# whole processes and run in turn. Both write a new output file each run. Prints the median
# wall time of each and voq2wav's time as a share of sox's (target: at most 0.4).
#
#   bench/voq2wav/run.sh [BUILD_DIR] [RUNS]     (BUILD_DIR: a Release build, default build/)
#   VOQ2WAV_BENCH_DIR=/path to put the test files elsewhere (default: a new folder in /tmp).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
runs=${2:-11}
tools=$build/bin/convert
for t in wav2voq voq2wav; do
  [[ -x $tools/$t ]] || { echo "$tools/$t: not built (scripts/build.sh $build)" >&2; exit 1; }
done
command -v sox > /dev/null || { echo "sox is missing: run the README's set-up" >&2; exit 1; }
dir=${VOQ2WAV_BENCH_DIR:-$(mktemp -d /tmp/voq2wav-bench-XXXXXX)}
mkdir -p "$dir"

# A tone on the left channel, pink noise on the right.
sox -V1 -D -r 44100 -c 2 -n -b 16 "$dir/source.wav" synth 300 sine 220 pinknoise vol 0.8
"$tools/wav2voq" "$dir/source.wav" "$dir/stream.voq" > /dev/null
sox -V1 "$dir/source.wav" -e ima-adpcm "$dir/ima.wav"
cat "$dir/stream.voq" "$dir/ima.wav" > /dev/null # warms the page cache

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  rm -f "$dir/ours.wav" "$dir/theirs.wav"
  t0=$(now); "$tools/voq2wav" "$dir/stream.voq" "$dir/ours.wav" > /dev/null; t1=$(now)
  sox -V1 "$dir/ima.wav" -b 16 -e signed-integer "$dir/theirs.wav"; t2=$(now)
  ours+=($((t1 - t0))) theirs+=($((t2 - t1)))
done
o=$(printf '%s\n' "${ours[@]}" | median)
s=$(printf '%s\n' "${theirs[@]}" | median)
awk -v o="$o" -v s="$s" -v n="$runs" 'BEGIN {
  printf "voq2wav  median %.3f s\n", o / 1e9
  printf "sox      median %.3f s\n", s / 1e9
  printf "voq2wav time / sox time = %.2f (median of %d runs each; target at most 0.4)\n", o / s, n
}'
[[ -n ${VOQ2WAV_BENCH_DIR:-} ]] || rm -rf "$dir"
