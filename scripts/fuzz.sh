#!/usr/bin/env bash
# fuzz.sh [SECONDS] [TARGET...]: builds the libFuzzer targets (clang, AddressSanitizer and
# UBSan) in build-fuzz/ and runs each for SECONDS (default 20) on its seed corpus and its
# saved regressions, FUZZ_JOBS targets at a time (default 2). Fails when any target finds
# a crash, a leak, a hang or a broken promise; the input is left in build-fuzz/findings/.
# New inputs go to build-fuzz/corpus/<target>/, never into the repository's corpora.
# Environment: FUZZ_BUILD_DIR (build folder), FUZZ_JOBS, FUZZ_TIMEOUT (seconds one input may take).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
jobs=${FUZZ_JOBS:-2}
timeout=${FUZZ_TIMEOUT:-10}

if ! command -v clang++ >/dev/null; then
    echo "fuzz.sh: clang++ is missing (packages clang and libclang-rt-14-dev)" >&2
    exit 1
fi
# The converter's routines (one target) need the window build; its test folder needs the tests on.
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSONDREL_FUZZ=ON -DSONDREL_SANITIZE=ON -DSONDREL_TESTS=ON -DSONDREL_GUI=ON -DSONDREL_BENCH=OFF -DSONDREL_WERROR=ON >/dev/null
cmake --build "$build" --target fuzzers --parallel "$(nproc)"

bin=$build/bin/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    mapfile -t targets < <(ls "$bin")
fi
mkdir -p "$build/findings" "$build/logs"

run_one() { # run_one TARGET: 0 when the run ended clean
    local t=$1 src=$here/fuzz/$1
    local corpus=$build/corpus/$t log=$build/logs/$t.log
    mkdir -p "$corpus"
    local inputs=("$corpus")
    [ -d "$src/corpus" ] && inputs+=("$src/corpus")
    [ -d "$src/regressions" ] && inputs+=("$src/regressions")
    if "$bin/$t" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$t-" "${inputs[@]}" >"$log" 2>&1; then
        local runs cov
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
        cov=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
        echo "fuzz $t: clean, ${runs:-?} runs, ${cov:-no coverage line}"
    else
        echo "fuzz $t: FINDING (log $log, input in $build/findings/)"
        grep -E 'ERROR|FINDING|SUMMARY|runtime error' "$log" | head -5 || true
        return 1
    fi
}
export -f run_one
export here build bin seconds timeout

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}
