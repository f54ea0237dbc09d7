#!/usr/bin/env bash
# Every function of the C library that the program imports and that can fail is failed by
# the fault sweep, or is on the short list of exempt ones below with the reason. The
# sweep's calls are the functions the fault-injection library defines (each of them
# counts its calls under a name of tests/swept_calls.h); a new call in the program that is
# in neither list fails this check until it joins the sweep or the list.
#
#   tools/check_imports.sh PROGRAM FAULT_INJECTION_LIBRARY
set -euo pipefail

# Functions that cannot fail as the program calls them: they report no error, or only one
# for an argument the program never gives (an unknown signal or clock). A line per kind.
cannot_fail=(
  __cxa_finalize __libc_start_main _exit __stack_chk_fail       # start and end
  __errno_location                                              # the error number itself
  memchr memcmp memcpy memmove memset strlen __memcpy_chk       # memory and strings
  free                                                          # frees, reports nothing
  strerror                                                      # a text for any number
  getpid geteuid getpgrp                                        # always succeed
  umask                                                         # always succeeds
  isatty                                                        # its "no" is the answer
  getenv                                                        # so is its null
  clock_gettime                                                 # only for an unknown clock
  sigaction sigprocmask signal raise                            # only for an unknown signal
  sigaddset sigdelset sigemptyset sigfillset                    # the sets: only for an unknown signal
  __libc_current_sigrtmax                                       # a number, SIGRTMAX
  getrlimit64                                                   # only for an unknown limit
  setrlimit64 # only lowers the core size limit, which any process may
  prctl       # only makes the process not dumpable, which any process may
)

# Functions that can fail and that the sweep leaves alone, each with the reason.
exempt=(
  # The terminal's own calls: only a run on a terminal makes them, which the sweep's runs
  # (screen to a pipe or a file) never are; the terminal suite makes the terminal fail
  # as a real one does (hangup, stall, a stop).
  ioctl tcgetattr tcsetattr tcflush tcgetpgrp ttyname_r
  # The terminal's character set, looked up only for a terminal; a locale that cannot be
  # made leaves ASCII.
  newlocale nl_langinfo_l freelocale
)

[ $# -eq 2 ] || { echo "usage: $0 PROGRAM FAULT_INJECTION_LIBRARY" >&2; exit 2; }
program=$1
library=$2
nm=$(command -v nm) || { echo "check_imports: no nm (install binutils)" >&2; exit 1; }

# The C library's functions the program imports, without their version.
mapfile -t imported < <("$nm" -D --undefined-only "$program" | awk '{ print $NF }' |
  sed -n 's/@GLIBC_.*//p' | sort -u)
[ ${#imported[@]} -gt 0 ] || { echo "check_imports: $program imports nothing from the C library" >&2; exit 1; }
# The spellings the fault-injection library stands in for.
mapfile -t swept < <("$nm" -D --defined-only "$library" | awk '$2 == "T" || $2 == "W" { print $3 }' | sort -u)
[ ${#swept[@]} -gt 0 ] || { echo "check_imports: $library defines no function" >&2; exit 1; }

listed() {
  local name=$1
  shift
  printf '%s\n' "$@" | grep -qxF -- "$name"
}
unswept=()
for name in "${imported[@]}"; do
  listed "$name" "${swept[@]}" || listed "$name" "${cannot_fail[@]}" || listed "$name" "${exempt[@]}" ||
    unswept+=("$name")
done
# Names on the lists that the program no longer imports, which can go.
for name in "${cannot_fail[@]}" "${exempt[@]}"; do
  listed "$name" "${imported[@]}" || echo "check_imports: listed but not imported: $name"
done
if [ ${#unswept[@]} -gt 0 ]; then
  printf 'check_imports: imported, not swept and not exempt: %s\n' "${unswept[@]}" >&2
  echo "check_imports: add each to tests/swept_calls.h and the library, or to a list here" >&2
  exit 1
fi
echo "check_imports: ${#imported[@]} C library functions imported, each swept or exempt"
