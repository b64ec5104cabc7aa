#!/usr/bin/env bash
# The high-quality encoder mode against the standard one and sox's two 4-bit ADPCM encoders.
#
# 1. Quality: for each material (music-like, speech-like, pink noise, white noise, a sweep), mono
#    and stereo, at 22050, 44100 and 48000 Hz, the signal-to-noise ratio in dB of encode then
#    decode against the source: wav2voq standard, -hq, -hq -cutoff=auto (each decoded by
#    voq2wav), and `sox IN.wav -e ima-adpcm` and `-e ms-adpcm` (decoded by sox). Then the means
#    and the gains over the standard mode (targets: -hq at least +2.5 dB on music and speech,
#    never worse on a row; -hq -cutoff=auto at least +3.5 dB on the mean and at least MS ADPCM
#    on every row).
# 2. Speed: wav2voq -hq of five minutes of 44.1 kHz stereo against `sox IN.wav -e ima-adpcm
#    OUT.wav` on the same file, as whole processes run in turn; median wall times and their
#    ratio (target: at most 0.5), and the standard mode's ratio beside it.
#
#   bench/voq_encode/hq.sh [BUILD_DIR] [RUNS]     (BUILD_DIR: a Release build, default build/)
#   VOQ_ENCODE_BENCH_DIR=/path for the inputs and outputs (default /tmp).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
bench=$build/bin/bench/voq_encode_bench
tools=$build/bin/convert
dir=${VOQ_ENCODE_BENCH_DIR:-/tmp}/voq_hq_bench
for t in "$bench" "$tools/wav2voq" "$tools/voq2wav"; do
  [[ -x $t ]] || { echo "$t: not built" >&2; exit 1; }
done
command -v sox >/dev/null || { echo "sox: not found" >&2; exit 1; }
mkdir -p "$dir"

# snr_of MODE SOURCE: the SNR of one mode on one source file.
snr_of() {
  local mode=$1 src=$2 voq=$dir/out.voq back=$dir/back.wav
  case $mode in
    standard) "$tools/wav2voq" "$src" "$voq" >/dev/null ;;
    hq) "$tools/wav2voq" "$src" "$voq" -hq >/dev/null ;;
    hq-auto) "$tools/wav2voq" "$src" "$voq" -hq -cutoff=auto >/dev/null ;;
    ima | ms)
      sox -D "$src" -e "$mode-adpcm" "$dir/sox.wav" # no dither: the same samples go in as into ours
      sox -D "$dir/sox.wav" -e signed -b 16 "$back"
      "$bench" snr "$src" "$back"
      return ;;
  esac
  "$tools/voq2wav" "$voq" "$back" >/dev/null
  "$bench" snr "$src" "$back"
}

modes=(standard hq hq-auto ima ms)
printf '%-12s %3s %6s %9s %9s %9s %9s %9s\n' material ch rate standard -hq -hq/auto "sox IMA" "sox MS"
table=$dir/table.txt
: > "$table"
for kind in music-like speech-like pink-noise white-noise sweep; do
  for ch in 1 2; do
    for rate in 22050 44100 48000; do
      src=$dir/$kind-$ch-$rate.wav
      "$bench" material "$kind" "$rate" "$ch" "$src"
      row=()
      for m in "${modes[@]}"; do row+=("$(snr_of "$m" "$src")"); done
      printf '%-12s %3s %6s %9s %9s %9s %9s %9s\n' "$kind" "$ch" "$rate" "${row[@]}"
      echo "$kind ${row[*]}" >> "$table"
    done
  done
done
awk '
  { n++; for (i = 2; i <= 6; i++) sum[i] += $i
    if ($1 == "music-like" || $1 == "speech-like") { m++; for (i = 2; i <= 6; i++) ms[i] += $i }
    if ($3 < $2) worse++
    if ($4 < $6) below_ms++ }
  END {
    printf "\nmean, all rows           %9.2f %9.2f %9.2f %9.2f %9.2f\n", sum[2]/n, sum[3]/n, sum[4]/n, sum[5]/n, sum[6]/n
    printf "mean, music and speech   %9.2f %9.2f %9.2f %9.2f %9.2f\n", ms[2]/m, ms[3]/m, ms[4]/m, ms[5]/m, ms[6]/m
    printf "-hq over standard: %+.2f dB on music and speech (target +2.5), %+.2f dB on all rows, worse on %d rows\n", (ms[3]-ms[2])/m, (sum[3]-sum[2])/n, worse
    printf "-hq -cutoff=auto over standard: %+.2f dB on all rows (target +3.5); below sox MS ADPCM on %d rows\n", (sum[4]-sum[2])/n, below_ms
  }' "$table"

echo
seconds=300
input=$dir/five-minutes.wav
[[ -s $input ]] || sox -n -r 44100 -b 16 -c 2 "$input" synth $seconds sine 200-2000 pinknoise gain -6
"$tools/wav2voq" "$input" "$dir/speed.voq" -hq >/dev/null # warms the page cache
elapsed_ns() { local start; start=$(date +%s%N); "$@" >/dev/null 2>&1; echo $(( $(date +%s%N) - start )); }
hq=() standard=() yardstick=()
for ((run = 0; run < runs; run++)); do
  hq+=("$(elapsed_ns "$tools/wav2voq" "$input" "$dir/speed.voq" -hq)")
  yardstick+=("$(elapsed_ns sox "$input" -e ima-adpcm "$dir/speed-sox.wav")")
  standard+=("$(elapsed_ns "$tools/wav2voq" "$input" "$dir/speed-standard.voq")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
awk -v hq="$(median "${hq[@]}")" -v std="$(median "${standard[@]}")" -v sox="$(median "${yardstick[@]}")" -v runs="$runs" 'BEGIN {
  printf "wav2voq -hq   median %.3f s\n", hq / 1e9
  printf "wav2voq       median %.3f s\n", std / 1e9
  printf "sox ima-adpcm median %.3f s\n", sox / 1e9
  printf "wav2voq -hq / sox = %.3f (target at most 0.5); standard / sox = %.3f (median of %d runs each)\n", hq / sox, std / sox, runs
}'
