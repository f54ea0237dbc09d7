#!/usr/bin/env bash
# Runs a Windows program under Wine: wine_emulator.sh [--win32] PREFIX PROGRAM [ARGUMENT...]
# The prefix is a 64-bit one run by Debian's wine64, or with --win32 a 32-bit one
# (WINEARCH=win32) run by wine32's loader: a 32-bit Windows, as the 32-bit program meets
# it, with no 64-bit half beside it. Debian keeps both loaders out of PATH; $WINE
# overrides the search.
set -euo pipefail
arch=win64
if [ "${1:-}" = --win32 ]; then
  arch=win32
  shift
fi
prefix=$1
shift

if [ -z "${WINE:-}" ]; then
  if [ "$arch" = win32 ]; then
    candidates=(/usr/lib/wine/wine /usr/lib/i386-linux-gnu/wine/wine)
  else
    candidates=(/usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64
      "$(command -v wine64 || true)" "$(command -v wine || true)")
  fi
  for candidate in "${candidates[@]}"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      WINE=$candidate
      break
    fi
  done
fi
if [ -z "${WINE:-}" ]; then
  [ "$arch" = win32 ] && package=wine32:i386 || package=wine64
  echo "wine_emulator.sh: no Wine loader found (install $package)" >&2
  exit 127
fi

export WINEPREFIX=$prefix
export WINEARCH=$arch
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
