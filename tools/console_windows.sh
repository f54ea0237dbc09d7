#!/usr/bin/env bash
# The Windows program on a console: runs it under Wine in tmux panes of 80x25 and checks
#  - that the final screen of a whole run has the same cells and colours
#    (tmux capture-pane -e) and the same cursor as the Linux program's;
#  - that Escape aborts a long scan: "Abort", exit code 0, no report;
#  - that Ctrl+C ends a long scan with the status of an interrupted Windows program,
#    0xC000013A (58 as Wine's exit code), and no report;
#  - that other keys, even those sent as ESC sequences, do not abort it;
#  - with --windows7, the same on the console of Windows 7, which takes no control
#    sequences and which Wine's console stands in for when RUN_WITH_DLL loads DLL
#    (tests/windows7_console.cc) into the program: the program draws the console's
#    cells itself, and the final screen, and the record block during a long scan, are
#    the cells of the runs above; Ctrl+C ends a scan there as it does above.
# Each step waits for what it needs to see: a line on the screen, or the run's end.
#
#   console_windows.sh [--windows7 RUN_WITH_DLL DLL] WINDOWS_PROGRAM LINUX_PROGRAM
#                      MAKE_USERLOG RUNNER...
set -euo pipefail

run_with_dll=
windows7_dll=
if [ "${1:-}" = --windows7 ]; then
  run_with_dll=$(realpath "$2")
  windows7_dll=$(realpath "$3")
  shift 3
fi
if [ $# -lt 4 ]; then
  echo "usage: $0 [--windows7 RUN_WITH_DLL DLL] WINDOWS_PROGRAM LINUX_PROGRAM MAKE_USERLOG RUNNER..." >&2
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
  if [[ $name == windows7_* ]]; then
    start_windows7 "$name" "$dir"
  else
    start "$name" "$dir" "${runner[@]}" "$windows_program"
  fi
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
  elif [[ $name == windows7_* ]] && ! drew_cells "$dir"; then
    fail "$name: the run did not draw cells ($(cat "$dir.counts" 2>/dev/null || echo no counts))"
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

# 5 and 6. Windows 7's console, where the program draws cells. Wine's console shows the
# console's light grey on black (attribute 7) in the terminal's default colours, and
# blanks of that attribute as cleared cells, so these screens are compared cell by cell:
# each row as its glyphs, with the colours before each run of cells alike, default ones
# taken for light grey on black, and the blanks of that colour at the row's end left out.
windows_path() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s' "${path//\//\\}"
}
start_windows7() {
  local name=$1 dir=$2
  start "$name" "$dir" env VELTRONA_CONSOLE_LOG="$(windows_path "$dir.counts")" "${runner[@]}" \
    "$run_with_dll" "$(windows_path "$windows7_dll")" "$(windows_path "$windows_program")"
}
cells_of() {
  awk '
    function colours(codes,   n, i, code, part) {
      n = split(codes, part, ";")
      if (n == 0) { fg = 7; bg = 0 }
      for (i = 1; i <= n; i++) {
        code = part[i] + 0
        if (code == 0) { fg = 7; bg = 0; other = "" }
        else if (code >= 30 && code <= 37) fg = code - 30
        else if (code >= 90 && code <= 97) fg = code - 82
        else if (code == 39) fg = 7
        else if (code >= 40 && code <= 47) bg = code - 40
        else if (code >= 100 && code <= 107) bg = code - 92
        else if (code == 49) bg = 0
        else other = other "+" code
      }
    }
    BEGIN { fg = 7; bg = 0; other = "" }
    {
      line = $0; n = 0
      while (length(line) > 0) {
        if (match(line, /^\033\[[0-9;]*m/)) {
          colours(substr(line, 3, RLENGTH - 3))
          line = substr(line, RLENGTH + 1)
          continue
        }
        n++; glyph[n] = substr(line, 1, 1); attr[n] = fg "," bg other
        line = substr(line, 2)
      }
      while (n > 0 && glyph[n] == " " && attr[n] == "7,0") n--
      row = ""; last = ""
      for (i = 1; i <= n; i++) {
        if (attr[i] != last) { row = row "[" attr[i] "]"; last = attr[i] }
        row = row glyph[i]
      }
      print row
    }'
}
# The count of a whole run's refused modes and cell frames, left by the DLL: the run took
# the path of cells, not of control sequences.
drew_cells() {
  local counts=$1.counts
  [ -e "$counts" ] && grep -q '^refused [1-9][0-9]*, cell frames [1-9]' "$counts"
}
# A screen during or after a scan of a log whose records are all alike, with the record
# number, the one thing that differs between two runs, left out.
without_record_number() { sed 's/^\(\(\[[0-9,+]*\]\)*  Record: \)[0-9]*/\1N/'; }

if [ -n "$run_with_dll" ]; then
  # 5. The final screen of the 2,000-record sample: the Linux program's.
  mkdir -p "$work/windows7"
  cp "$work/linux/USERLOG.BBS" "$work/windows7/"
  start_windows7 windows7 "$work/windows7"
  finished windows7
  if ! drew_cells "$work/windows7"; then
    fail "windows7 final screen: the run did not draw cells ($(cat "$work/windows7.counts" 2>/dev/null || echo no counts))"
  elif [ "$(screen_of linux | cells_of)" != "$(screen_of windows7 | cells_of)" ]; then
    fail "windows7 final screen: cells or colours differ from Linux's"
    diff <(screen_of linux | cells_of | cat -v) <(screen_of windows7 | cells_of | cat -v) || true
  elif [ "$(cursor_of linux)" != "$(cursor_of windows7)" ]; then
    fail "windows7 final screen: cursor at $(cursor_of windows7), on Linux at $(cursor_of linux)"
  elif [ "$(cat "$work/windows7.status")" != 0 ]; then
    fail "windows7 final screen: exit $(cat "$work/windows7.status")"
  elif ! cmp -s "$work/linux/VELTRONA.TXT" "$work/windows7/VELTRONA.TXT"; then
    fail "windows7 final screen: the report differs from Linux's"
  else
    echo "same     final screen of the 2,000-record sample on Windows 7's console ($(cat "$work/windows7.counts"))"
  fi

  # 6. During a long scan, and after Escape: the record block of the program on Wine's
  # own console, record for record but for the number. A sparse log of zero records
  # takes no disk and is long enough to be caught in the middle.
  truncate -s $((10000000 * 512)) "$work/zeros.BBS"
  for name in scan_vt scan_windows7; do
    mkdir -p "$work/$name"
    ln -s "$work/zeros.BBS" "$work/$name/USERLOG.BBS"
  done
  scanning=yes
  for name in scan_vt scan_windows7; do
    if [ "$name" = scan_vt ]; then
      start "$name" "$work/$name" "${runner[@]}" "$windows_program"
    else
      start_windows7 "$name" "$work/$name"
    fi
    # The block is whole once its last line is on the screen.
    if wait_for_line "$name" "  A4: "; then
      screen_of "$name" >"$work/$name.during"
      [ ! -e "$work/$name.status" ] || scanning=
      in_tmux send-keys -t "$session:$name" Escape
    else
      scanning=
    fi
    finished "$name"
  done
  during_vt=$(cells_of <"$work/scan_vt.during" 2>/dev/null | without_record_number || true)
  during_windows7=$(cells_of <"$work/scan_windows7.during" 2>/dev/null | without_record_number || true)
  if [ -z "$scanning" ]; then
    fail "windows7 scan: a scan was not caught in the middle"
  elif ! drew_cells "$work/scan_windows7"; then
    fail "windows7 scan: the run did not draw cells ($(cat "$work/scan_windows7.counts" 2>/dev/null || echo no counts))"
  elif [ "$during_vt" != "$during_windows7" ]; then
    fail "windows7 scan: the record block during the scan differs"
    diff <(cat -v <<<"$during_vt") <(cat -v <<<"$during_windows7") || true
  elif [ "$(screen_of scan_vt | cells_of | without_record_number)" != "$(screen_of scan_windows7 | cells_of | without_record_number)" ]; then
    fail "windows7 scan: the screen after Escape differs"
    diff <(screen_of scan_vt | cells_of | without_record_number | cat -v) \
      <(screen_of scan_windows7 | cells_of | without_record_number | cat -v) || true
  elif [ "$(cursor_of scan_vt)" != "$(cursor_of scan_windows7)" ]; then
    fail "windows7 scan: cursor at $(cursor_of scan_windows7), on Wine's console at $(cursor_of scan_vt)"
  elif [ "$(cat "$work/scan_vt.status") $(cat "$work/scan_windows7.status")" != "0 0" ] ||
      [ -e "$work/scan_vt/VELTRONA.TXT" ] || [ -e "$work/scan_windows7/VELTRONA.TXT" ] ||
      ! in_tmux capture-pane -p -t "$session:scan_windows7" | grep -qx 'Abort'; then
    fail "windows7 scan: exit $(cat "$work/scan_windows7.status"), not an abort by Escape"
  else
    echo "same     record block during a long scan and after Escape on Windows 7's console" \
      "(record $(sed -n 's/^  Record: //p' <(in_tmux capture-pane -p -t "$session:scan_windows7")))"
  fi
  # 7. Ctrl+C there: the status of an interrupted program, through run_with_dll too.
  interrupt windows7_ctrl_c C-c 58
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all console checks passed"
