#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted as .clang-format says; lists the files
# that are not and fails. `tools/check_format.sh --fix` formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format-14 || command -v clang-format) ||
  { echo "check_format: clang-format 14 is not installed" >&2; exit 1; }
# The configuration is written for version 14, which refuses keys it does not know.
"$format" --dump-config >/dev/null

mapfile -t files < <(git ls-files -- '*.h' '*.cc')
if [ "${1:-}" = --fix ]; then
  "$format" -i -- "${files[@]}"
  exit 0
fi

unformatted=()
for file in "${files[@]}"; do
  "$format" --dry-run --Werror -- "$file" 2>/dev/null || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'check_format: not formatted: %s\n' "${unformatted[@]}" >&2
  echo "check_format: ${#unformatted[@]} of ${#files[@]} files would change; run tools/check_format.sh --fix" >&2
  exit 1
fi
echo "check_format: all ${#files[@]} files are formatted"
