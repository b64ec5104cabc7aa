#!/usr/bin/env bash
# wav2jov encoding a 5-minute stereo 44.1 kHz WAVE file into a JOV file, against sox writing
# an IMA ADPCM WAVE file of the same audio and against cp of the same file, timed as whole
# processes and run in turn; then a run of 32 one-minute tracks (mono and stereo) against cat
# of those files, a 60-minute stereo file cut every 10 seconds against cp of it, and the
# 5-minute file on one thread (-threads=1) against every processor. Prints median wall times,
# the ratios (targets: at most 0.06 of sox, at most 10 times cp, at most 1.5 times cat for the
# 32 tracks, at most 2 times cp for the hour) and wav2jov's peak resident memory (target: below 64 MiB), through GNU time or,
# without it, the wrapper bin/bench/wav2jov_peak_memory.
#
#   bench/wav2jov/run.sh [BUILD_DIR] [RUNS]     (BUILD_DIR: a Release build, default build/)
#   WAV2JOV_BENCH_DIR=/path to put the test files elsewhere (default: a new folder in /tmp).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
runs=${2:-9}
tool=$build/bin/convert/wav2jov
[[ -x $tool ]] || { echo "$tool: not built (scripts/build.sh $build)" >&2; exit 1; }
command -v sox > /dev/null || { echo "sox is missing: run the README's set-up" >&2; exit 1; }
dir=${WAV2JOV_BENCH_DIR:-$(mktemp -d /tmp/wav2jov-bench-XXXXXX)}
mkdir -p "$dir"

# A sweep on the left channel, pink noise on the right.
sox -V1 -D -R -r 44100 -c 2 -n -b 16 "$dir/source.wav" synth 300 sine 200-3000 pinknoise vol 0.7
printf '%s\n' "$dir/source.wav" > "$dir/one.lst"
: > "$dir/many.lst"
for i in $(seq 1 32); do
  sox -V1 -D -R -r 44100 -c $((i % 2 + 1)) -n -b 16 "$dir/t$i.wav" synth 60 sine $((200 + 37 * i)) pinknoise vol 0.5
  printf '%s\n' "$dir/t$i.wav" >> "$dir/many.lst"
done
# One hour of stereo, cut into phrases of ten seconds: the phrases encode side by side.
sox -V1 -D -R -r 44100 -c 2 -n -b 16 "$dir/hour.wav" synth 3600 sine 200-3000 pinknoise vol 0.7
printf '%s\n' "$dir/hour.wav" > "$dir/hour.lst"
cat "$dir"/*.wav > /dev/null # warms the page cache

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ours=() sox_t=() cp_t=() many=() cat_t=() hour=() hcp=() one=()
for ((i = 0; i < runs; i++)); do
  rm -f "$dir/out.jov" "$dir/ima.wav" "$dir/copy.wav" "$dir/many.jov" "$dir/cat.out"
  t0=$(now); "$tool" "$dir/one.lst" "$dir/out.jov" > /dev/null; t1=$(now)
  sox -V1 "$dir/source.wav" -e ima-adpcm "$dir/ima.wav"; t2=$(now)
  cp "$dir/source.wav" "$dir/copy.wav"; t3=$(now)
  "$tool" "$dir/many.lst" "$dir/many.jov" > /dev/null; t4=$(now)
  cat "$dir"/t*.wav > "$dir/cat.out"; t5=$(now)
  rm -f "$dir/hour.jov" "$dir/hour.copy" "$dir/one.jov"
  "$tool" "$dir/hour.lst" "$dir/hour.jov" -sec=10 > /dev/null; t6=$(now)
  cp "$dir/hour.wav" "$dir/hour.copy"; t7=$(now)
  "$tool" "$dir/one.lst" "$dir/one.jov" -threads=1 > /dev/null; t8=$(now)
  ours+=($((t1 - t0))) sox_t+=($((t2 - t1))) cp_t+=($((t3 - t2))) many+=($((t4 - t3))) cat_t+=($((t5 - t4)))
  hour+=($((t6 - t5))) hcp+=($((t7 - t6))) one+=($((t8 - t7)))
done
m() { printf '%s\n' "$@" | median; }
awk -v o="$(m "${ours[@]}")" -v s="$(m "${sox_t[@]}")" -v c="$(m "${cp_t[@]}")" \
    -v w="$(m "${many[@]}")" -v k="$(m "${cat_t[@]}")" -v n="$runs" \
    -v h="$(m "${hour[@]}")" -v hc="$(m "${hcp[@]}")" -v t1="$(m "${one[@]}")" 'BEGIN {
  printf "5-minute stereo file, %d runs each, medians:\n", n
  printf "  wav2jov %.3f s   sox IMA ADPCM %.3f s   cp %.3f s\n", o / 1e9, s / 1e9, c / 1e9
  printf "  wav2jov / sox = %.4f (target at most 0.06)   wav2jov / cp = %.2f (target at most 10)\n", o / s, o / c
  printf "32 tracks of one minute:\n"
  printf "  wav2jov %.3f s   cat %.3f s   wav2jov / cat = %.2f (target at most 1.5)\n", w / 1e9, k / 1e9, w / k
  printf "60-minute stereo file, -sec=10:\n"
  printf "  wav2jov %.3f s   cp %.3f s   wav2jov / cp = %.2f (target at most 2)\n", h / 1e9, hc / 1e9, h / hc
  printf "5-minute file as one phrase: every processor %.3f s, -threads=1 %.3f s\n", o / 1e9, t1 / 1e9
}'
peak=$build/bin/bench/wav2jov_peak_memory
for l in one many; do
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -f "peak resident memory of wav2jov ($l.lst): %M KiB" "$tool" "$dir/$l.lst" "$dir/$l.jov" > /dev/null
  elif [[ -x $peak ]]; then
    "$peak" "$l.lst" "$tool" "$dir/$l.lst" "$dir/$l.jov" > /dev/null
  else
    echo "peak memory: not measured (no GNU time, and $peak is not built)"
  fi
done
[[ -n ${WAV2JOV_BENCH_DIR:-} ]] || rm -rf "$dir"
