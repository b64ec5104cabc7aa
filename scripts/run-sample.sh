#!/usr/bin/env bash
# The main job: installs missing packages, builds everything in build/, synthesises the
# bundled sample (six seconds of stereo with two cue points) and converts it through the
# console front end sondrel-cli: WAV to JOV, JOV to WAV, WAV to VOQ, VOQ to WAV, VOQ to JOV,
# and MP3 to JOV when the MP3 encoder lame is installed. Names the folder of the results.
#
#   scripts/run-sample.sh            (SONDREL_BUILD_DIR=DIR builds into DIR instead of build/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SONDREL_BUILD_DIR:-$here/build}
"$here/scripts/setup-deps.sh"
"$here/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release

cli="$build/bin/sondrel-cli"
out="$build/sample"
rm -rf "$out"
mkdir -p "$out/source"
"$build/bin/wav2jov_sample" "$out/source/sample.wav"

# convert STEP FROM TO SOURCE: one route into its own folder STEP.
convert() {
  local step=$1 from=$2 to=$3 source=$4
  mkdir -p "$out/$step"
  echo
  echo "== $from to $to: $source"
  "$cli" --from "$from" --to "$to" --dest "$out/$step" --overwrite "$source"
}
convert 1-wav-to-jov wav jov "$out/source/sample.wav"
convert 2-jov-to-wav jov wav "$out/1-wav-to-jov/sample.jov"
convert 3-wav-to-voq wav voq "$out/source/sample.wav"
convert 4-voq-to-wav voq wav "$out/3-wav-to-voq/sample.voq"
convert 5-voq-to-jov voq jov "$out/3-wav-to-voq/sample.voq"
if command -v lame > /dev/null; then
  lame --quiet -b 192 "$out/source/sample.wav" "$out/source/sample.mp3"
  convert 6-mp3-to-jov mp3 jov "$out/source/sample.mp3"
else
  echo
  echo "== MP3 to JOV left out: no MP3 encoder (lame) is installed"
fi

echo
echo "The converted sample is in $out:"
(cd "$out" && find . -type f | sort | sed 's|^\./|  |')
