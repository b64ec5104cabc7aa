#!/usr/bin/env bash
# The quality table: what each encoding mode makes of material it was not tuned on, beside
# sox's two 4-bit ADPCM encoders.
#
# 1. Materials, made by sox and espeak-ng at 22050, 32000, 44100 and 48000 Hz (about four
#    seconds each): plucked chords, an organ with pink noise, espeak-ng speech (mono), the
#    benchmark's own voice-like signal, pink noise, white noise, a sine sweep, drums and a
#    music mix of chords, drums and organ.
# 2. Per row the signal-to-noise ratio in dB of encode then decode against the source:
#    wav2voq standard, -hq and MODE_BEST (each decoded by voq2wav), and `sox -e ima-adpcm`
#    and `-e ms-adpcm` (decoded by sox); then the means, the gains over standard, and the
#    whole-process time of each encoder over the whole table.
# 3. Speed: five minutes of 44.1 kHz stereo through wav2voq -hq, wav2voq MODE_BEST and
#    `sox -e ima-adpcm`, whole processes run in turn, the median wall time of each and the
#    ratios to sox.
# Targets: -hq at least +2.5 dB over standard on the mean and +2.0 dB on every row, at most
# 0.5 of sox's time; the best mode at least +5 dB on the mean, at least sox MS ADPCM on every
# row, at most 0.7 of sox's time.
#
#   bench/voq_encode/table.sh [BUILD_DIR] [RUNS]    (BUILD_DIR: a Release build, default build/)
#   VOQ_ENCODE_BENCH_DIR=/path for the inputs and outputs (default /tmp).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
bench=$build/bin/bench/voq_encode_bench
tools=$build/bin/convert
dir=${VOQ_ENCODE_BENCH_DIR:-/tmp}/voq_table_bench
best=(-best)
for t in "$bench" "$tools/wav2voq" "$tools/voq2wav"; do
  [[ -x $t ]] || { echo "$t: not built" >&2; exit 1; }
done
for p in sox espeak-ng; do
  command -v $p >/dev/null || { echo "$p: not found" >&2; exit 1; }
done
mkdir -p "$dir"
export LC_ALL=C

# ---- Materials ----
# material KIND RATE OUT.wav
chord() { # RATE OUT NOTE...: a plucked chord of 0.6 s, the notes spread over the two sides
  local rate=$1 out=$2; shift 2
  # sox plucks at 44100 Hz and above only
  sox -r 48000 -c 4 -n -b 16 "$out" synth 0.6 pluck "$1" pluck "$2" pluck "$3" pluck "$4" \
    remix 1,2,3v0.7,4v0.5 1v0.5,2v0.7,3,4 norm -4 rate -v "$rate"
}
drums() { # RATE OUT: two bars of eighths at 120 beats a minute
  local rate=$1 out=$2 d=$dir/drum-$1
  sox -r "$rate" -n -b 16 -c 1 "$d-k.wav" synth 0.25 sine 160/45 fade q 0.002 0.25 0.2 gain -2
  sox -r "$rate" -n -b 16 -c 1 "$d-s.wav" synth 0.25 whitenoise synth 0.25 sine mix 190 \
    fade q 0.001 0.25 0.22 gain -6
  sox -r "$rate" -n -b 16 -c 1 "$d-h.wav" synth 0.25 whitenoise gain -9 highpass 7000 fade q 0.001 0.25 0.2
  local bar=("$d-k.wav" "$d-h.wav" "$d-s.wav" "$d-h.wav" "$d-k.wav" "$d-k.wav" "$d-s.wav" "$d-h.wav")
  sox "${bar[@]}" "${bar[@]}" "$d-bar.wav"
  sox "$d-bar.wav" -c 2 "$out" remix 1v0.9 1v0.8 repeat 1
  rm -f "$d"-*.wav
}
material() {
  local kind=$1 rate=$2 out=$3 t=$dir/tmp-$1-$2
  case $kind in
    plucked)
      chord "$rate" "$t-1.wav" C3 E3 G3 C4
      chord "$rate" "$t-2.wav" A2 E3 A3 C4
      chord "$rate" "$t-3.wav" F2 C3 F3 A3
      chord "$rate" "$t-4.wav" G2 D3 G3 B3
      sox "$t-1.wav" "$t-2.wav" "$t-3.wav" "$t-4.wav" "$t-1.wav" "$t-2.wav" "$t-3.wav" "$t-4.wav" "$out" ;;
    organ)
      sox -r "$rate" -c 6 -n -b 16 "$out" synth 4 sine C3 sine C4 sine G4 sine C5 pinknoise pinknoise \
        remix 1v0.3,2v0.25,3v0.15,4v0.1,5v0.03 1v0.25,2v0.3,3v0.1,4v0.15,6v0.03 tremolo 6 20 ;;
    speech)
      espeak-ng -w "$t.wav" "The quick brown fox jumps over the lazy dog. \
        She sells sea shells by the sea shore, and the shells she sells are surely sea shells."
      sox "$t.wav" -b 16 "$out" rate -v "$rate" ;;
    voice-like) "$bench" material speech-like "$rate" 2 "$out" ;;
    pink-noise) sox -r "$rate" -c 2 -n -b 16 "$out" synth 4 pinknoise gain -12 ;;
    white-noise) sox -r "$rate" -c 2 -n -b 16 "$out" synth 4 whitenoise gain -12 ;;
    sweep) sox -r "$rate" -c 1 -n -b 16 "$out" synth 4 sine 20/$((rate / 2)) gain -3 channels 2 ;;
    drums) drums "$rate" "$out" ;;
    music)
      material plucked "$rate" "$t-p.wav"
      material drums "$rate" "$t-d.wav"
      material organ "$rate" "$t-o.wav"
      sox -m -v 0.5 "$t-p.wav" -v 0.6 "$t-d.wav" -v 0.4 "$t-o.wav" "$out" trim 0 4 ;;
  esac
  rm -f "$t"*.wav
}

# ---- Encoding ----
times=$dir/times.txt # per encoding run: the mode and its whole-process wall time in nanoseconds
: > "$times"
elapsed() { # MODE CMD...: runs CMD, notes its wall time under MODE
  local mode=$1 start; shift
  start=$(date +%s%N)
  "$@" >/dev/null
  echo "$mode $(( $(date +%s%N) - start ))" >> "$times"
}
snr_of() { # MODE SOURCE
  local mode=$1 src=$2 voq=$dir/out.voq back=$dir/back.wav
  case $mode in
    standard) elapsed "$mode" "$tools/wav2voq" "$src" "$voq" ;;
    hq) elapsed "$mode" "$tools/wav2voq" "$src" "$voq" -hq ;;
    best) elapsed "$mode" "$tools/wav2voq" "$src" "$voq" "${best[@]}" ;;
    ima | ms)
      elapsed "$mode" sox -D "$src" -e "$mode-adpcm" "$dir/sox.wav" # no dither: the same samples as ours
      sox -D "$dir/sox.wav" -e signed -b 16 "$back"
      "$bench" snr "$src" "$back"
      return ;;
  esac
  "$tools/voq2wav" "$voq" "$back" >/dev/null
  "$bench" snr "$src" "$back"
}

modes=(standard hq best ima ms)
format='%-12s %3s %6s %9s %9s %9s %9s %9s\n'
printf "$format" material ch rate standard -hq best "sox IMA" "sox MS"
table=$dir/table.txt
: > "$table"
for kind in plucked organ speech voice-like pink-noise white-noise sweep drums music; do
  for rate in 22050 32000 44100 48000; do
    src=$dir/$kind-$rate.wav
    material "$kind" "$rate" "$src"
    ch=$(soxi -c "$src")
    row=()
    for m in "${modes[@]}"; do row+=("$(snr_of "$m" "$src")"); done
    printf "$format" "$kind" "$ch" "$rate" "${row[@]}"
    echo "$kind ${row[*]}" >> "$table"
  done
done
awk '
  FNR == NR { t[$1] += $2; next }
  { n++; for (i = 2; i <= 6; i++) { sum[i] += $i; of[$1, i] += $i }
    if (!($1 in rows)) order[++kinds] = $1
    rows[$1]++
    g = $3 - $2; if (n == 1 || g < least_hq) least_hq = g
    g = $4 - $2; if (n == 1 || g < least_best) least_best = g
    if ($4 < $6) below_ms++ }
  END {
    printf "\nper material, the mean over the rates:\n"
    for (k = 1; k <= kinds; k++) {
      m = order[k]
      printf "%-23s %9.2f %9.2f %9.2f %9.2f %9.2f\n", m, of[m, 2]/rows[m], of[m, 3]/rows[m], of[m, 4]/rows[m], of[m, 5]/rows[m], of[m, 6]/rows[m]
    }
    printf "%-23s %9.2f %9.2f %9.2f %9.2f %9.2f\n", "mean", sum[2]/n, sum[3]/n, sum[4]/n, sum[5]/n, sum[6]/n
    printf "%-23s %9.2f %9.2f %9.2f %9.2f %9.2f\n", "encoding time, s", t["standard"]/1e9, t["hq"]/1e9, t["best"]/1e9, t["ima"]/1e9, t["ms"]/1e9
    printf "\n-hq over standard: %+.2f dB on the mean (target +2.5), %+.2f dB on the worst row (target +2.0)\n", (sum[3]-sum[2])/n, least_hq
    printf "best over standard: %+.2f dB on the mean (target +5), %+.2f dB on the worst row; below sox MS ADPCM on %d rows (target 0)\n", (sum[4]-sum[2])/n, least_best, below_ms + 0
  }' "$times" "$table"

# ---- Speed ----
echo
input=$dir/five-minutes.wav
[[ -s $input ]] || sox -n -r 44100 -b 16 -c 2 "$input" synth 300 sine 200-2000 pinknoise gain -6
"$tools/wav2voq" "$input" "$dir/speed.voq" -hq >/dev/null # warms the page cache
elapsed_ns() { local start; start=$(date +%s%N); "$@" >/dev/null 2>&1; echo $(( $(date +%s%N) - start )); }
hq=() bestrun=() yardstick=()
for ((run = 0; run < runs; run++)); do
  hq+=("$(elapsed_ns "$tools/wav2voq" "$input" "$dir/speed-hq.voq" -hq)")
  bestrun+=("$(elapsed_ns "$tools/wav2voq" "$input" "$dir/speed-best.voq" "${best[@]}")")
  yardstick+=("$(elapsed_ns sox "$input" -e ima-adpcm "$dir/speed-sox.wav")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
awk -v hq="$(median "${hq[@]}")" -v best="$(median "${bestrun[@]}")" -v sox="$(median "${yardstick[@]}")" \
    -v runs="$runs" -v how="${best[*]}" 'BEGIN {
  printf "five minutes of stereo, median of %d runs each:\n", runs
  printf "  wav2voq -hq   %.3f s  %.3f of sox (target at most 0.5)\n", hq / 1e9, hq / sox
  printf "  wav2voq %s   %.3f s  %.3f of sox (target at most 0.7)\n", how, best / 1e9, best / sox
  printf "  sox -e ima-adpcm   %.3f s\n", sox / 1e9
}'
