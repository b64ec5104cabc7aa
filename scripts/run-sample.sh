#!/usr/bin/env bash
# The main job: installs missing packages, builds everything in build/ and runs it on the bundled sample.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup-deps.sh"
"$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=Release
"$here/build/bin/runtime-smoke"
