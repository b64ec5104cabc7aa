#!/usr/bin/env bash
# The price of the chosen cutoff and of the high-quality search in wav2jov, as whole processes
# run in turn: -cutoff=auto against the same run without it for a 60-minute stereo file cut
# every 10 seconds, for 32 one-minute tracks and for one 5-minute stereo file (targets: at most
# 2, 2 and 1.5 times); and wav2jov -hq of the 5-minute file as one phrase against wav2voq -hq of
# it (target: at most 1.1 times). Prints median wall times and the ratios.
#
#   bench/wav2jov/auto_cutoff.sh [BUILD_DIR] [RUNS]     (BUILD_DIR: a Release build, default build/)
#   WAV2JOV_BENCH_DIR=/path to put the test files elsewhere (default: a new folder in /tmp).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
runs=${2:-5}
tool=$build/bin/convert/wav2jov
voq=$build/bin/convert/wav2voq
[[ -x $tool && -x $voq ]] || { echo "$tool or $voq: not built (scripts/build.sh $build)" >&2; exit 1; }
command -v sox > /dev/null || { echo "sox is missing: run the README's set-up" >&2; exit 1; }
dir=${WAV2JOV_BENCH_DIR:-$(mktemp -d /tmp/wav2jov-auto-XXXXXX)}
mkdir -p "$dir"

# The inputs of bench/wav2jov/run.sh: a sweep on the left channel, pink noise on the right.
[[ -f $dir/source.wav ]] ||
  sox -V1 -D -R -r 44100 -c 2 -n -b 16 "$dir/source.wav" synth 300 sine 200-3000 pinknoise vol 0.7
printf '%s\n' "$dir/source.wav" > "$dir/one.lst"
: > "$dir/many.lst"
for i in $(seq 1 32); do
  [[ -f $dir/t$i.wav ]] ||
    sox -V1 -D -R -r 44100 -c $((i % 2 + 1)) -n -b 16 "$dir/t$i.wav" synth 60 sine $((200 + 37 * i)) pinknoise vol 0.5
  printf '%s\n' "$dir/t$i.wav" >> "$dir/many.lst"
done
[[ -f $dir/hour.wav ]] ||
  sox -V1 -D -R -r 44100 -c 2 -n -b 16 "$dir/hour.wav" synth 3600 sine 200-3000 pinknoise vol 0.7
printf '%s\n' "$dir/hour.wav" > "$dir/hour.lst"
cat "$dir"/*.wav > /dev/null # warms the page cache

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed() { local t0; t0=$(now); "$@" > /dev/null; echo $(($(now) - t0)); }
h=() ha=() m=() ma=() o=() oa=() jq=() vq=()
for ((i = 0; i < runs; i++)); do
  h+=("$(timed "$tool" "$dir/hour.lst" "$dir/out.jov" -sec=10)")
  ha+=("$(timed "$tool" "$dir/hour.lst" "$dir/out.jov" -sec=10 -cutoff=auto)")
  m+=("$(timed "$tool" "$dir/many.lst" "$dir/out.jov")")
  ma+=("$(timed "$tool" "$dir/many.lst" "$dir/out.jov" -cutoff=auto)")
  o+=("$(timed "$tool" "$dir/one.lst" "$dir/out.jov")")
  oa+=("$(timed "$tool" "$dir/one.lst" "$dir/out.jov" -cutoff=auto)")
  jq+=("$(timed "$tool" "$dir/one.lst" "$dir/out.jov" -hq)")
  vq+=("$(timed "$voq" "$dir/source.wav" "$dir/out.voq" -hq)")
done
med() { printf '%s\n' "$@" | median; }
awk -v h="$(med "${h[@]}")" -v ha="$(med "${ha[@]}")" -v m="$(med "${m[@]}")" -v ma="$(med "${ma[@]}")" \
    -v o="$(med "${o[@]}")" -v oa="$(med "${oa[@]}")" -v jq="$(med "${jq[@]}")" -v vq="$(med "${vq[@]}")" \
    -v n="$runs" 'BEGIN {
  printf "%d runs each, medians:\n", n
  printf "  60 minutes, -sec=10: %.3f s, -cutoff=auto %.3f s: %.2f times (target at most 2)\n", h / 1e9, ha / 1e9, ha / h
  printf "  32 one-minute tracks: %.3f s, -cutoff=auto %.3f s: %.2f times (target at most 2)\n", m / 1e9, ma / 1e9, ma / m
  printf "  one 5-minute file: %.3f s, -cutoff=auto %.3f s: %.2f times (target at most 1.5)\n", o / 1e9, oa / 1e9, oa / o
  printf "  -hq, one phrase: wav2jov %.3f s, wav2voq %.3f s: %.2f times (target at most 1.1)\n", jq / 1e9, vq / 1e9, jq / vq
}'
[[ -n ${WAV2JOV_BENCH_DIR:-} ]] || rm -rf "$dir"
