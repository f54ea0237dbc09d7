#!/usr/bin/env bash
# Runs a Windows program under Wine: wine_emulator.sh PREFIX PROGRAM [ARGUMENT...]
# Debian's wine64 keeps its loader out of PATH; $WINE overrides the search.
set -euo pipefail
prefix=$1
shift

if [ -z "${WINE:-}" ]; then
  for candidate in /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64 \
      "$(command -v wine64 || true)" "$(command -v wine || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      WINE=$candidate
      break
    fi
  done
fi
if [ -z "${WINE:-}" ]; then
  echo "wine_emulator.sh: no Wine loader found (install wine64)" >&2
  exit 127
fi

export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

# The first run sets the prefix up, and runs started together must not each try. A
# program that starts Wine's server and services itself leaves them holding its output
# open for seconds after it ends: a run here starts them first, with no output to hold.
mkdir -p "$prefix"
(
  flock 9
  "$WINE" wineboot.exe </dev/null >/dev/null 2>&1 9>&- || true
) 9>"$prefix.lock"

exec "$WINE" "$@"
