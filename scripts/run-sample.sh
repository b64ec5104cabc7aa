#!/usr/bin/env bash
# The main job: installs missing packages, builds everything in build/, synthesises the
# bundled sample (six seconds of stereo with two cue points) and encodes it into a JOV
# container, one phrase per marker.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup-deps.sh"
"$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=Release

out="$here/build/sample"
mkdir -p "$out"
"$here/build/bin/wav2jov_sample" "$out/sample.wav"
printf '%s\r\n' "$out/sample.wav" > "$out/sample.lst"
"$here/build/bin/convert/wav2jov" "$out/sample.lst" "$out/sample.jov" -marker
echo
echo "Wrote $out/sample.jov from $out/sample.wav"
