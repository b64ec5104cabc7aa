#!/usr/bin/env bash
# build.sh BUILD_DIR [cmake options...]: configures (once) and builds everything with Ninja.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$here" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
