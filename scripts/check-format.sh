#!/usr/bin/env bash
# check-format.sh: fails when a tracked C++ file differs from what the repository's
# .clang-format makes of it, and names the files. Mend with: clang-format -i FILE...
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
if ! command -v clang-format >/dev/null; then
    echo "check-format.sh: clang-format is missing (package clang-format)" >&2
    exit 1
fi
count=$(git ls-files -- '*.cpp' '*.cc' '*.h' '*.hpp' | wc -l)
if report=$(git ls-files -z -- '*.cpp' '*.cc' '*.h' '*.hpp' |
    xargs -0 -n 64 clang-format --dry-run --Werror 2>&1); then
    echo "check-format.sh: $count C++ files formatted"
    exit 0
fi
mapfile -t bad < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
if [ ${#bad[@]} -eq 0 ]; then # clang-format failed for another reason: show what it said
    echo "$report" >&2
    exit 1
fi
echo "check-format.sh: ${#bad[@]} file(s) not formatted with .clang-format:" >&2
printf '  %s\n' "${bad[@]}" >&2
echo "mend with: clang-format -i ${bad[*]}" >&2
exit 1
