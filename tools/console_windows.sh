#!/usr/bin/env bash
# The Windows program on a console: runs it under Wine in tmux panes of 80x25 and checks
#  - that the final screen of a whole run has the same cells and colours
#    (tmux capture-pane -e) and the same cursor as the Linux program's;
#  - that Escape aborts a long scan: "Abort", exit code 0, no report;
#  - that Ctrl+C ends a long scan with the status of an interrupted Windows program,
#    0xC000013A (58 as Wine's exit code), and no report;
#  - that other keys, even those sent as ESC sequences, do not abort it.
# Each step waits for what it needs to see: a line on the screen, or the run's end.
#
#   console_windows.sh WINDOWS_PROGRAM LINUX_PROGRAM MAKE_USERLOG RUNNER...
set -euo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 WINDOWS_PROGRAM LINUX_PROGRAM MAKE_USERLOG RUNNER..." >&2
  exit 2
fi
for program in "$2" "$3"; do
  if [ ! -x "$program" ]; then
    echo "console_windows: no Linux build to compare with ($program); skipped"
    exit 77
  fi
done
command -v tmux >/dev/null || { echo "console_windows: tmux is not installed" >&2; exit 1; }
windows_program=$(realpath "$1")
linux_program=$(realpath "$2")
make_userlog=$(realpath "$3")
runner=("$(realpath "$4")" "${@:5}")

work=$(mktemp -d "${TMPDIR:-/tmp}/veltrona-console-XXXXXX")
socket=veltrona-console-$$
session=
in_tmux() { tmux -L "$socket" "$@"; }
trap 'in_tmux kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
failures=0

fail() {
  failures=$((failures + 1))
  echo "FAILED   $*"
}

# Starts COMMAND... in a pane of its own, named NAME, in directory DIR. When the command
# ends, its status goes to DIR.status and the channel NAME is signalled; the pane then
# stays as it is, for its screen to be read.
start() {
  local name=$1 dir=$2
  shift 2
  local command
  printf -v command '%q ' "$@"
  command+="; echo \$? >$(printf '%q' "$dir.status"); tmux wait-for -S $name; exec sleep 100000"
  if [ -z "$session" ]; then
    session=checks
    in_tmux new-session -d -s "$session" -x 80 -y 25 -n "$name" -c "$dir" "$command"
  else
    in_tmux new-window -d -t "$session" -n "$name" -c "$dir" "$command"
  fi
}

finished() { timeout 300 tmux -L "$socket" wait-for "$1"; }

screen_of() { in_tmux capture-pane -e -p -t "$session:$1"; }
cursor_of() { in_tmux display -p -t "$session:$1" '#{cursor_x},#{cursor_y}'; }

# Waits until the pane shows a line that starts with TEXT.
wait_for_line() {
  local name=$1 text=$2 deadline=$((SECONDS + 120))
  until in_tmux capture-pane -p -t "$session:$name" | grep -q "^$text"; do
    if [ $SECONDS -ge $deadline ] || [ -e "$work/$name.status" ]; then return 1; fi
    sleep 0.02
  done
}

# 1. A whole run on the 2,000-record sample: the same final screen.
mkdir -p "$work/linux" "$work/windows"
"$make_userlog" "$work/linux/USERLOG.BBS" 2000
cp "$work/linux/USERLOG.BBS" "$work/windows/"
start linux "$work/linux" "$linux_program"
start windows "$work/windows" "${runner[@]}" "$windows_program"
finished linux
finished windows
if [ "$(screen_of linux)" != "$(screen_of windows)" ]; then
  fail "final screen: cells or colours differ"
  diff <(screen_of linux | cat -v) <(screen_of windows | cat -v) || true
elif [ "$(cursor_of linux)" != "$(cursor_of windows)" ]; then
  fail "final screen: cursor at $(cursor_of windows), on Linux at $(cursor_of linux)"
elif [ "$(cat "$work/linux.status") $(cat "$work/windows.status")" != "0 0" ]; then
  fail "final screen: exit $(cat "$work/windows.status"), on Linux $(cat "$work/linux.status")"
elif ! cmp -s "$work/linux/VELTRONA.TXT" "$work/windows/VELTRONA.TXT"; then
  fail "final screen: the reports differ"
else
  echo "same     final screen of the 2,000-record sample"
fi

# 2 and 3. A scan long enough to be caught in the middle: the key goes in once the
# record block is on the screen, and the run must end before the log does.
long=$work/long.BBS
"$make_userlog" "$long" 2000000
interrupt() {
  local name=$1 key=$2 expected_status=$3
  local dir=$work/$name
  mkdir -p "$dir"
  ln -s "$long" "$dir/USERLOG.BBS"
  start "$name" "$dir" "${runner[@]}" "$windows_program"
  if ! wait_for_line "$name" "  Record: "; then
    fail "$name: the scan never showed its record block"
    return
  fi
  in_tmux send-keys -t "$session:$name" "$key"
  finished "$name"
  local status record
  status=$(cat "$dir.status")
  record=$(in_tmux capture-pane -p -t "$session:$name" | sed -n 's/^  Record: //p')
  if [ "$status" != "$expected_status" ]; then
    fail "$name: exit $status, not $expected_status"
  elif [ -e "$dir/VELTRONA.TXT" ]; then
    fail "$name: a report was written"
  elif [ "$record" = 2000000 ] || [ -z "$record" ]; then
    fail "$name: the scan was not stopped in the middle (record '$record')"
  elif [ "$name" = escape ] && ! in_tmux capture-pane -p -t "$session:$name" | grep -qx 'Abort'; then
    fail "$name: no Abort line"
  else
    echo "stopped  $name at record $record (exit $status)"
  fi
}
interrupt escape Escape 0
interrupt ctrl_c C-c 58

# 4. Every other key is consumed: keys whose bytes begin with ESC (cursor, function and
# Alt keys) in the middle of the scan do not abort it; the run ends as on Linux.
mkdir -p "$work/keys" "$work/keys_linux"
ln -s "$long" "$work/keys/USERLOG.BBS"
ln -s "$long" "$work/keys_linux/USERLOG.BBS"
start keys_linux "$work/keys_linux" "$linux_program"
start keys "$work/keys" "${runner[@]}" "$windows_program"
keys_sent=
if wait_for_line keys "  Record: "; then
  in_tmux send-keys -t "$session:keys" a Up F1 M-x Home F12 Enter
  keys_sent=yes
fi
finished keys
finished keys_linux
if [ -z "$keys_sent" ]; then
  fail "keys: the scan never showed its record block, so no key was sent"
elif [ "$(cat "$work/keys.status")" != 0 ] || [ ! -e "$work/keys/VELTRONA.TXT" ]; then
  fail "keys: exit $(cat "$work/keys.status"), report written: $(test -e "$work/keys/VELTRONA.TXT" && echo yes || echo no)"
elif [ "$(screen_of keys_linux)" != "$(screen_of keys)" ]; then
  fail "keys: the final screen differs from Linux's"
  diff <(screen_of keys_linux | cat -v) <(screen_of keys | cat -v) || true
else
  echo "consumed keys during the scan; same final screen"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all console checks passed"
