#!/usr/bin/env bash
# Runs every test: installs missing packages, checks the formatting, builds in build/ (Release,
# warnings as errors) and runs CTest.
# With --sanitize it builds in build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer instead.
# With --tsan it builds in build-tsan/ with ThreadSanitizer and runs the tests marked TSAN in
# their CMakeLists.txt (the CTest label "tsan": code that runs on several threads).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup-deps.sh"
"$here/scripts/check-format.sh"

dir="$here/build"
opts=(-DCMAKE_BUILD_TYPE=Release -DSONDREL_WERROR=ON)
select=()
if [[ "${1:-}" == "--sanitize" ]]; then
  dir="$here/build-asan"
  opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONDREL_SANITIZE=ON -DSONDREL_BENCH=OFF -DSONDREL_WERROR=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
elif [[ "${1:-}" == "--tsan" ]]; then
  dir="$here/build-tsan"
  opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONDREL_TSAN=ON -DSONDREL_BENCH=OFF -DSONDREL_WERROR=ON)
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  select=(-L tsan)
fi
"$here/scripts/build.sh" "$dir" "${opts[@]}"
cd "$dir"
ctest --output-on-failure --timeout 600 -j "$(nproc)" "${select[@]}"
