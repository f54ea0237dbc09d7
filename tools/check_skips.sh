#!/usr/bin/env bash
# Runs a command that runs CTest (a workflow preset, or ctest itself) and fails when it
# fails, or when CTest skipped a test for a reason the pattern does not allow: a skip
# must never pass for a success.
#
#   tools/check_skips.sh [--allow REGEX] COMMAND...
#
# Each skipped test is run once more on its own; REGEX (extended) must match its output,
# where a test says why it skipped ("the calls of an emulated program cannot be failed").
set -euo pipefail
allowed='$^'
if [ "${1:-}" = --allow ]; then
  allowed=$2
  shift 2
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
grep -q 'tests passed' "$log" || { echo "check_skips: no tests ran" >&2; exit 1; }
build=$(sed -n 's/^Test project //p' "$log" | tail -n 1)
# CTest lists them after the summary as "  12 - Suite.Name (Skipped)".
mapfile -t skipped < <(sed -n 's/^[[:space:]]*[0-9]\{1,\} - \(.*\) (Skipped)$/\1/p' "$log")
# The name as a regular expression that matches it alone.
exactly() { printf '^%s$' "$(sed 's/[][\\.*^$+?(){}|]/\\&/g' <<<"$1")"; }
unexpected=()
for name in "${skipped[@]}"; do
  why=$(ctest --test-dir "$build" -V -R "$(exactly "$name")" 2>&1 || true)
  grep -qE "$allowed" <<<"$why" || unexpected+=("$name")
done
if [ ${#unexpected[@]} -gt 0 ]; then
  printf 'check_skips: skipped: %s\n' "${unexpected[@]}" >&2
  exit 1
fi
echo "check_skips: ${#skipped[@]} tests skipped, each for a reason allowed"
