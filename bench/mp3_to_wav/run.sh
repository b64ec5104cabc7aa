#!/usr/bin/env bash
# run.sh [BUILD_DIR] [RUNS]: MP3 (5 minutes, 44.1 kHz stereo, 192 kbit/s, made by sox and
# lame) to a 32000 Hz 16-bit WAV through the converter's audio layer, timed as a whole
# process against what a user does by hand on the same file in the same run:
# "mpg123 -w TMP.wav IN.mp3" followed by "sox TMP.wav -r 32000 OUT.wav". Runs alternate
# (ours, theirs, ours, ...) and the medians of the wall times are compared.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
runs=${2:-7}
bench=$build/bin/bench/mp3_to_wav_bench
for tool in "$bench" sox lame mpg123; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool not found (build the Release tree first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -D -n -r 44100 -c 2 -b 16 "$work/src.wav" synth 300 pinknoise sine 440 vol 0.4
lame --quiet -b 192 "$work/src.wav" "$work/in.mp3"
rm "$work/src.wav"

ours() { "$bench" "$work/in.mp3" "$work/ours.wav" 32000 2; }
theirs() { mpg123 -q -w "$work/tmp.wav" "$work/in.mp3" && sox "$work/tmp.wav" -r 32000 "$work/theirs.wav"; }
seconds() {  # wall seconds of one run of the function $1
  local start end
  start=$(date +%s%N)
  "$1"
  end=$(date +%s%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) / 1e9 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours >/dev/null; theirs >/dev/null  # warm the file cache and the programs
a=(); b=()
for ((i = 0; i < runs; i++)); do
  a+=("$(seconds ours)")
  b+=("$(seconds theirs)")
done
ma=$(printf '%s\n' "${a[@]}" | median)
mb=$(printf '%s\n' "${b[@]}" | median)

# Both must have written the same audio length.
sa=$(soxi -s "$work/ours.wav"); sb=$(soxi -s "$work/theirs.wav")
[ "$sa" = "$sb" ] || { echo "run.sh: sample counts differ: ours $sa, by hand $sb" >&2; exit 1; }

echo "MP3 192 kbit/s, 5 min -> 32000 Hz 16-bit WAV, median of $runs whole-process runs"
echo "  audio layer:           ${ma} s"
echo "  mpg123 -w, then sox:   ${mb} s"
echo "  ratio:                 $(awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%.2f", a / b }') (target: at most 0.6)"
