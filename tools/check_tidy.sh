#!/usr/bin/env bash
# Runs clang-tidy 14 with .clang-tidy on every tracked .cc file (and, through them, the
# project's headers) that the debug preset compiles, using its compile_commands.json, and
# on the Windows files through the windows preset's database when MinGW-w64 is installed.
# Fails on any finding. Files or directories given as arguments narrow the run.
#
#   tools/check_tidy.sh [PATH...]
set -euo pipefail
cd "$(dirname "$0")/.."

tidy=$(command -v clang-tidy-14 || command -v clang-tidy) ||
  { echo "check_tidy: clang-tidy 14 is not installed" >&2; exit 1; }
mingw=$(command -v x86_64-w64-mingw32-g++-posix || true)

cmake --preset debug >/dev/null
[ -z "$mingw" ] || cmake --preset windows >/dev/null

# The files a build's database compiles. The preloaded libraries are left out: they
# define the C library's own functions, under their reserved names and with the
# parameter lists of its headers.
compiled_by() {
  git ls-files -- "${paths[@]}" | grep '\.cc$' | grep -v -E '^tests/(fault_injection|held_calls)\.cc$' |
    while read -r file; do grep -q "\"$PWD/$file\"" "$1/compile_commands.json" && echo "$file"; done
}
paths=("${@:-.}")
mapfile -t files < <(compiled_by build/debug)
windows_files=()
if [ -n "$mingw" ]; then
  # Only the files the Linux build does not compile: the rest are the same code.
  mapfile -t windows_files < <(compiled_by build/windows | grep -vxF -f <(printf '%s\n' "${files[@]}"))
fi
[ $((${#files[@]} + ${#windows_files[@]})) -gt 0 ] || { echo "check_tidy: no .cc files" >&2; exit 1; }

report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
jobs=$(nproc)
# clang-tidy's findings, not clang's view of flags meant for GCC (-Werror, LTO).
common_args=(--extra-arg=-Wno-error --extra-arg=-Wno-ignored-optimization-argument)
if [ ${#files[@]} -gt 0 ]; then
  printf '%s\0' "${files[@]}" |
    xargs -0 -P"$jobs" -n1 "$tidy" -p build/debug --quiet "${common_args[@]}" >>"$report" 2>&1 ||
    status=$?
fi
if [ ${#windows_files[@]} -gt 0 ]; then
  # clang as the MinGW compiler: its target, and MinGW's C++ and C headers (clang keeps its
  # own compiler headers, which GCC's would contradict).
  windows_args=("${common_args[@]}" --extra-arg=--target=x86_64-w64-mingw32)
  while read -r dir; do
    windows_args+=("--extra-arg-before=-isystem$dir")
  done < <(echo | "$mingw" -std=c++20 -E -x c++ - -v 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search list/p' | grep '^ /.*/c++' | sed 's/^ //')
  windows_args+=("--extra-arg-before=-isystem/usr/x86_64-w64-mingw32/include")
  printf '%s\0' "${windows_files[@]}" |
    xargs -0 -P"$jobs" -n1 "$tidy" -p build/windows --quiet "${windows_args[@]}" >>"$report" 2>&1 ||
    status=$?
fi
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$report" || true
# A finding in a header shows once for every file that includes it.
findings=$({ grep -E '(^|: )(warning|error): ' "$report" || true; } | sort -u | wc -l)
checked=$((${#files[@]} + ${#windows_files[@]}))
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  echo "check_tidy: $findings findings in $checked files" >&2
  exit 1
fi
echo "check_tidy: $checked files are clean (${#windows_files[@]} of them for Windows)"
