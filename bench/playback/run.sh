#!/usr/bin/env bash
# sondrel-play of a 4-track stereo 48 kHz container (30 s, phrases of 10 s) on a private PipeWire
# server, against paplay of the same mix rendered into a WAVE file: processor time (user and
# system) as a share of one core over the play (target: at most 2 %). Then the time from Play to
# the first non-silent frame at the sink's monitor, median of 10 (target: at most 150 ms).
#
#   bench/playback/run.sh [BUILD_DIR]     (a Release build, default build/)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
play=$build/bin/sondrel-play
for p in "$play" "$build/bin/convert/wav2jov" "$build/bin/bench/bench_first_sound"; do
  [[ -x $p ]] || { echo "$p: not built (scripts/build.sh $build)" >&2; exit 1; }
done
dir=$(mktemp -d /tmp/playback-bench-XXXXXX)
trap 'rm -rf "$dir"' EXIT
server=$here/playback/cli/tests/sound_server.sh

for t in 1 2 3 4; do
  sox -V1 -n -r 48000 -c 2 -b 16 "$dir/t$t.wav" synth 30 sine $((110 * t)) pinknoise vol 0.2
  echo "$dir/t$t.wav" >> "$dir/tracks.lst"
done
"$build/bin/convert/wav2jov" "$dir/tracks.lst" "$dir/music.jov" -sec=10 > /dev/null
"$play" "$dir/music.jov" --render "$dir/mix.wav" > /dev/null
sox -V1 -n -r 48000 -c 2 -b 16 "$dir/beep.wav" synth 0.3 sine 880 vol 0.5

cat > "$dir/measure.sh" << 'SCRIPT'
#!/usr/bin/env bash
set -eu
dir=$1 play=$2 first=$3
for who in sondrel-play paplay; do
  if [[ $who == sondrel-play ]]; then cmd=("$play" "$dir/music.jov"); else cmd=(paplay "$dir/mix.wav"); fi
  /usr/bin/time -f "$who %U %S %e" -o "$dir/$who.time" "${cmd[@]}" < /dev/null
  cat "$dir/$who.time"
done
"$first" "$play" "$dir/beep.wav" 10
SCRIPT
chmod +x "$dir/measure.sh"
SOUND_SERVER_TIMEOUT=300 "$server" "$dir/rec.raw" "$dir/measure.sh" "$dir" "$play" "$build/bin/bench/bench_first_sound" ||
  { cat "$dir/rec.raw.err" >&2; exit 1; }
awk '$1 == "sondrel-play" || $1 == "paplay" {
  share = ($2 + $3) / $4 * 100
  printf "%-13s %.2f s user + %.2f s system over %.2f s: %.2f %% of one core\n", $1, $2, $3, $4, share
  s[$1] = share
} $1 != "sondrel-play" && $1 != "paplay" { print }
END { if (s["paplay"] > 0) printf "sondrel-play / paplay: %.2f (target: sondrel-play at most 2 %% of one core)\n", s["sondrel-play"] / s["paplay"] }' "$dir/rec.raw.out"
