#!/usr/bin/env bash
# Runs clang-tidy 14 with .clang-tidy on every tracked .cc file (and, through them, the
# project's headers) that the debug preset compiles, using its compile_commands.json.
# Fails on any finding. Files or directories given as arguments narrow the run.
#
#   tools/check_tidy.sh [PATH...]
set -euo pipefail
cd "$(dirname "$0")/.."

tidy=$(command -v clang-tidy-14 || command -v clang-tidy) ||
  { echo "check_tidy: clang-tidy 14 is not installed" >&2; exit 1; }

cmake --preset debug >/dev/null

# Only the files this build compiles: the other platform's files are not in its database.
# The preloaded libraries are left out: they define the C library's own functions,
# under their reserved names and with the parameter lists of its headers.
mapfile -t files < <(git ls-files -- "${@:-.}" | grep '\.cc$' | grep -v -E '^tests/(fault_injection|held_calls)\.cc$' |
  while read -r file; do grep -q "\"$PWD/$file\"" build/debug/compile_commands.json && echo "$file"; done)
[ ${#files[@]} -gt 0 ] || { echo "check_tidy: no .cc files" >&2; exit 1; }
report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -P2 -n1 "$tidy" -p build/debug --quiet >"$report" 2>&1 || status=$?
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$report" || true
# A finding in a header shows once for every file that includes it.
findings=$({ grep -E ': (warning|error): ' "$report" || true; } | sort -u | wc -l)
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  echo "check_tidy: $findings findings in ${#files[@]} files" >&2
  exit 1
fi
echo "check_tidy: ${#files[@]} files are clean"
