#!/usr/bin/env bash
# Encoding five minutes of 16-bit stereo 44.1 kHz PCM into one VOQ stream (channel pipes, one
# encoder handle, output pipe, file), against sox's own 4-bit ADPCM encoder on the same file
# (`sox IN.wav -e ima-adpcm OUT.wav`), as whole processes run in turn. Prints the median wall
# time of each, their ratio (target: at most 0.06) and the encoder's samples per second on its
# one core; then the encoder's signal-to-noise figures for several kinds of material.
#
#   bench/voq_encode/run.sh [BUILD_DIR] [RUNS]     (BUILD_DIR: a Release build, default build/)
#   VOQ_ENCODE_BENCH_DIR=/path for the 50 MB input and the outputs (default /tmp).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-7}
bin=$build/bin/bench/voq_encode_bench
dir=${VOQ_ENCODE_BENCH_DIR:-/tmp}
input=$dir/voq_encode_bench_in.wav
[[ -x $bin ]] || { echo "$bin: not built (cmake --build $build --target voq_encode_bench)" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox: not found" >&2; exit 1; }

seconds=300
[[ -s $input ]] || sox -n -r 44100 -b 16 -c 2 "$input" synth $seconds sine 200-2000 pinknoise gain -6
"$bin" encode "$input" "$dir/voq_encode_bench_out.voq" # warms the page cache

elapsed_ns() { local start; start=$(date +%s%N); "$@" >/dev/null 2>&1; echo $(( $(date +%s%N) - start )); }
encoder=() yardstick=()
for ((run = 0; run < runs; run++)); do
  encoder+=("$(elapsed_ns "$bin" encode "$input" "$dir/voq_encode_bench_out.voq")")
  yardstick+=("$(elapsed_ns sox "$input" -e ima-adpcm "$dir/voq_encode_bench_sox.wav")")
done
printf '%s\n' "${encoder[@]}" > "$dir/voq_encode_bench_a.txt"
printf '%s\n' "${yardstick[@]}" | awk -v runs="$runs" -v samples=$((seconds * 44100 * 2)) '
  function median(v, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return v[int((n + 1) / 2)]
  }
  FNR == NR { a[FNR] = $1; next }
  { b[FNR] = $1 }
  END {
    ea = median(a, runs); eb = median(b, runs)
    printf "encoder  median %.3f s  %.1f million samples/s (stereo: two per frame)\n", ea / 1e9, samples / (ea / 1e9) / 1e6
    printf "sox      median %.3f s\n", eb / 1e9
    printf "encoder time / sox time = %.4f (median of %d runs each; target at most 0.06)\n", ea / eb, runs
  }' "$dir/voq_encode_bench_a.txt" -
rm -f "$dir/voq_encode_bench_a.txt"
echo
"$bin" quality
