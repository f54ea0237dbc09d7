#!/usr/bin/env bash
# The suite leaves nothing running. Run before the suites that start processes and after
# them (a CTest fixture's setup and cleanup):
#
#   tests/leftover_processes.sh start STATE
#   tests/leftover_processes.sh check STATE TREE
#
# "start" notes when the suites began. "check" fails, naming each one, on any live process
# that carries VELTRONA_TEST_TREE=TREE in its environment (CTest gives it to every test of
# this build, and tmux passes it on to its windows), or that began after the start and
# works in a deleted scratch folder (/tmp/veltrona-test-*) without another tree's mark:
# the test that made the folder has ended. Those of this tree are killed.
set -euo pipefail

# The fields of /proc/PID/stat after the command (which may hold any byte): the state
# first, the start in clock ticks since boot 20th.
fields() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  echo "${stat##*) }"
}

case "${1:-}" in
  start)
    read -ra words <<<"$(fields $$)"
    echo "${words[19]}" >"$2"
    exit 0
    ;;
  check) ;;
  *)
    echo "usage: $0 start STATE | check STATE TREE" >&2
    exit 2
    ;;
esac
since=$(cat "$2")
tree=$3

# Whether a process is one left behind.
left_behind() {
  local words cwd
  read -ra words <<<"$(fields "$1")" || return 1
  [ ${#words[@]} -ge 20 ] && [ "${words[0]}" != Z ] || return 1
  grep -qzxF "VELTRONA_TEST_TREE=$tree" 2>/dev/null <"/proc/$1/environ" && return 0
  # Else: no other tree's, begun since the start, in a scratch folder already deleted.
  ! grep -qz '^VELTRONA_TEST_TREE=' 2>/dev/null <"/proc/$1/environ" || return 1
  [ "${words[19]}" -ge "$since" ] || return 1
  cwd=$(readlink "/proc/$1/cwd" 2>/dev/null) || return 1
  [[ $cwd == /tmp/veltrona-test-*' (deleted)' ]]
}

left=()
for dir in /proc/[0-9]*; do
  pid=${dir#/proc/}
  [ "$pid" != $$ ] || continue
  if left_behind "$pid"; then left+=("$pid"); fi
done
# A process still ending gets a moment.
for _ in $(seq 50); do
  still=()
  for pid in "${left[@]}"; do
    if left_behind "$pid"; then still+=("$pid"); fi
  done
  left=("${still[@]}")
  [ ${#left[@]} -gt 0 ] || { echo "leftover_processes: none"; exit 0; }
  sleep 0.1
done
for pid in "${left[@]}"; do
  echo "leftover_processes: left running: $pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")" \
    "(in $(readlink "/proc/$pid/cwd" 2>/dev/null))" >&2
done
for pid in "${left[@]}"; do
  if grep -qzxF "VELTRONA_TEST_TREE=$tree" 2>/dev/null <"/proc/$pid/environ"; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
done
exit 1
