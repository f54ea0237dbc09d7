#!/usr/bin/env bash
# A build of the program alone needs no GoogleTest: configured as if GoogleTest were
# missing, the configure step fails with one line that says what to install or set, and
# with -DVELTRONA_TESTS=OFF it succeeds.
#
#   tests/configure_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
cmake -S "$source_dir" -B "$work/with-tests" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  >"$work/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || { echo "FAILED: configured without GoogleTest" >&2; exit 1; }
line='  GoogleTest not found: install libgtest-dev, or set -DVELTRONA_TESTS=OFF'
grep -qxF -- "$line" "$work/out" ||
  { echo "FAILED: no line saying what to do:" >&2; cat "$work/out" >&2; exit 1; }
if grep -q 'Could NOT find' "$work/out"; then
  echo "FAILED: CMake's own complaint beside the line:" >&2
  cat "$work/out" >&2
  exit 1
fi

cmake -S "$source_dir" -B "$work/alone" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DVELTRONA_TESTS=OFF >"$work/out" 2>&1 ||
  { echo "FAILED: -DVELTRONA_TESTS=OFF does not configure without GoogleTest:" >&2
    cat "$work/out" >&2; exit 1; }
echo "configure_test: without GoogleTest, one line says what to do; VELTRONA_TESTS=OFF configures"
