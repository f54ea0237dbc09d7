#!/usr/bin/env bash
# Checks the manual page of the release build: `mandoc -T lint` finds nothing, and at
# MANWIDTH=80 no rendered line is wider than 80 columns. It also holds a SIGNALS section
# and names systemd.exec(5), where the systemd units' settings are explained.
#
#   tools/check_manual.sh
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check_manual: $*" >&2
  exit 1
}
command -v mandoc >/dev/null || fail "no mandoc (install mandoc)"
command -v man >/dev/null || fail "no man (install man-db)"

cmake --preset release >/dev/null
cmake --build --preset release --target veltrona_man_page >/dev/null
page=build/release/man/veltrona.1

lint=$(mandoc -T lint -W all "$page" 2>&1) || true
[ -z "$lint" ] || fail "mandoc -T lint:"$'\n'"$lint"

rendered=$(MANWIDTH=80 man -l "$page" 2>&1 | col -b)
wide=$(LC_ALL=C.UTF-8 awk 'length($0) > 80 { print length($0) ": " $0 }' <<<"$rendered")
[ -z "$wide" ] || fail "lines wider than 80 columns at MANWIDTH=80:"$'\n'"$wide"

grep -qx 'SIGNALS' <<<"$rendered" || fail "no SIGNALS section"
grep -q 'systemd.exec(5)' <<<"$rendered" || fail "SEE ALSO does not name systemd.exec(5)"
echo "check_manual: $page is lint-clean and fits 80 columns"
