#!/usr/bin/env bash
# Runs another platform's program (Windows, or an ARM Linux build) and the Linux
# program of this machine on the same user logs and keys, each in a directory of its
# own, and compares byte for byte what they leave: the plain-text screen, the error
# output, the exit code, the report and the directory's names.
#
#   compare_runs.sh PROGRAM LINUX_PROGRAM MAKE_USERLOG RUNNER...
#
# RUNNER is the command that runs PROGRAM here: cmake/wine_emulator.sh PREFIX for a
# Windows program (PROGRAM.exe), qemu-arm -L ROOT or qemu-aarch64 -L ROOT for ARM.
set -euo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 PROGRAM LINUX_PROGRAM MAKE_USERLOG RUNNER..." >&2
  exit 2
fi
for program in "$2" "$3"; do
  if [ ! -x "$program" ]; then
    echo "compare_runs: no Linux build to compare with ($program); skipped"
    exit 77
  fi
done
other_program=$(realpath "$1")
linux_program=$(realpath "$2")
make_userlog=$(realpath "$3")
shift 3
if [[ $1 == */* ]]; then
  runner=("$(realpath "$1")" "${@:2}")
else
  runner=("$(command -v "$1")" "${@:2}")
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/veltrona-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# One 512-byte record: NAME LEVEL A2 A3 A4, then billing classes as CLASS:B0,B1,B2.
record() {
  local name=$1 level=$2 a2=$3 a3=$4 a4=$5
  shift 5
  local -a bytes
  local i
  for ((i = 0; i < 512; i++)); do bytes[i]=0; done
  for ((i = 0; i < ${#name}; i++)); do bytes[i]=$(printf '%d' "'${name:i:1}"); done
  bytes[58]=$level
  bytes[60]=$a2
  bytes[128]=$a3
  bytes[129]=$a4
  local field class values
  for field in "$@"; do
    class=${field%%:*}
    IFS=, read -r -a values <<<"${field#*:}"
    for i in 0 1 2; do bytes[386 + 6 * (class - 1) + i]=${values[i]}; done
  done
  local out=""
  for ((i = 0; i < 512; i++)); do out+=$(printf '\\%03o' "${bytes[i]}"); done
  printf '%b' "$out"
}

# The three users of the worked example, made once: a record takes bash seconds.
worked_example() {
  if [ ! -e "$work/worked_example.bbs" ]; then
    {
      record ALICE 10 129 0 1 1:9,0,0
      record SYSOP 255 129 4 0 1:10,0,0 2:0,0,5
      record CO-SYSOP 254 1 0 1
    } >"$work/worked_example.bbs"
  fi
  cat "$work/worked_example.bbs"
}

# A log of zero records that takes no disk (past 2 GiB and 4 GiB, where 32-bit offsets and
# sizes would turn negative or wrap; past 7 digits), made once for both runs: a link to one file, whose pages the second run finds in memory.
sparse_log() {
  local dir=$1 records=$2
  [ -e "$work/sparse.log" ] || truncate -s $((records * 512)) "$work/sparse.log"
  ln "$work/sparse.log" "$dir/USERLOG.BBS"
}

setup() {
  local dir=$1 case_name=$2
  case "$case_name" in
    worked_example | worked_example_keys) worked_example >"$dir/USERLOG.BBS" ;;
    sample | escape_from_pipe | escape_from_file | keys_before_escape) "$make_userlog" "$dir/USERLOG.BBS" 2000 ;;
    missing | help | version | bad_argument) ;;
    log_is_directory) mkdir "$dir/USERLOG.BBS" ;;
    stdin_closed | screen_into_log) worked_example >"$dir/USERLOG.BBS" ;;
    lowercase_names)
      worked_example >"$dir/userlog.bbs"
      printf 'The earlier report.\n' >"$dir/veltrona.txt"
      ;;
    empty_log) : >"$dir/USERLOG.BBS" ;;
    past_2_gib) sparse_log "$dir" 4194305 ;;
    past_4_gib) sparse_log "$dir" 8388609 ;;
    ten_million) sparse_log "$dir" 10000000 ;;
    bad_length)
      worked_example >"$dir/USERLOG.BBS"
      printf 'cut' >>"$dir/USERLOG.BBS"
      ;;
    earlier_report_kept)
      "$make_userlog" "$dir/USERLOG.BBS" 2000
      printf 'The earlier report.\r\n' >"$dir/VELTRONA.TXT"
      ;;
    earlier_report_replaced)
      worked_example >"$dir/USERLOG.BBS"
      printf 'The earlier report, longer than the new one would ever be.\n%.0s' {1..200} \
        >"$dir/VELTRONA.TXT"
      ;;
  esac
}

keys_of() {
  case "$1" in
    escape_from_pipe | escape_from_file | earlier_report_kept) printf '\033' ;;
    keys_before_escape) printf 'ab\033[A\033OP\033x\033' ;;
    worked_example_keys) printf 'q\033[15~' ;;
    *) ;;
  esac
}

arguments_of() {
  case "$1" in
    help) echo --help ;;
    version) echo --version ;;
    bad_argument) echo -x ;;
  esac
}

# Runs one program in DIR; leaves out, err and status beside DIR.
run_in() {
  local dir=$1 case_name=$2
  shift 2
  local status=0
  local -a arguments
  read -r -a arguments <<<"$(arguments_of "$case_name")"
  if [ "$case_name" = screen_into_log ]; then
    # As `veltrona >>USERLOG.BBS`: refused, and nothing written into the log.
    : >"$dir.out"
    (cd "$dir" && "$@" </dev/null >>USERLOG.BBS 2>"$dir.err") || status=$?
  elif [ "$case_name" = stdin_closed ]; then
    (cd "$dir" && "$@" "${arguments[@]}" <&- >"$dir.out" 2>"$dir.err") || status=$?
  elif [ "$case_name" = escape_from_file ]; then
    keys_of "$case_name" >"$dir.keys"
    (cd "$dir" && "$@" "${arguments[@]}" <"$dir.keys" >"$dir.out" 2>"$dir.err") || status=$?
  else
    (cd "$dir" && keys_of "$case_name" | "$@" "${arguments[@]}" >"$dir.out" 2>"$dir.err") ||
      status=$?
  fi
  echo "$status" >"$dir.status"
  # Windows ends the screen's lines with CR LF: the output is compared without the CRs,
  # and DIR.crlf says whether every line of it had one.
  if [[ ${*: -1} == *.exe ]]; then
    mv "$dir.out" "$dir.out.raw"
    sed 's/\r$//' "$dir.out.raw" >"$dir.out"
    if [ "$(grep -c $'\r$' "$dir.out.raw" || true)" = "$(wc -l <"$dir.out.raw")" ]; then
      echo yes >"$dir.crlf"
    else
      echo no >"$dir.crlf"
    fi
  fi
}

compare() {
  local case_name=$1
  local linux=$work/$case_name.linux other=$work/$case_name.other
  mkdir -p "$linux" "$other"
  setup "$linux" "$case_name"
  setup "$other" "$case_name"
  run_in "$linux" "$case_name" "$linux_program"
  run_in "$other" "$case_name" "${runner[@]}" "$other_program"
  local differs=()
  local part
  for part in out err status; do
    cmp -s "$linux.$part" "$other.$part" || differs+=("$part")
  done
  # The screen's lines end in CR LF on Windows; the help and the version are other texts.
  if [ -e "$other.crlf" ] && [ -s "$other.out" ] && [ "$(cat "$other.crlf")" != yes ]; then
    case $case_name in help | version) ;; *) differs+=(crlf) ;; esac
  fi
  if [ "$(cd "$linux" && ls -A)" != "$(cd "$other" && ls -A)" ]; then
    differs+=(names)
  elif [ -e "$linux/VELTRONA.TXT" ] && ! cmp -s "$linux/VELTRONA.TXT" "$other/VELTRONA.TXT"; then
    differs+=(report)
  elif [ ! -e "$work/sparse.log" ] && [ -f "$linux/USERLOG.BBS" ] &&
    ! cmp -s "$linux/USERLOG.BBS" "$other/USERLOG.BBS"; then
    differs+=(log)
  fi
  # Gigabytes of cached pages are freed with the last link.
  if [ -e "$work/sparse.log" ]; then rm "$work/sparse.log" "$linux/USERLOG.BBS" "$other/USERLOG.BBS"; fi
  if [ ${#differs[@]} -eq 0 ]; then
    echo "same     $case_name (exit $(cat "$linux.status"))"
    return
  fi
  failures=$((failures + 1))
  echo "DIFFERS  $case_name: ${differs[*]}"
  for part in "${differs[@]}"; do
    case "$part" in
      out | err) diff <(od -c "$linux.$part") <(od -c "$other.$part") | head -20 || true ;;
      status) echo "  exit: linux $(cat "$linux.status"), other $(cat "$other.status")" ;;
      names) diff <(cd "$linux" && ls -A) <(cd "$other" && ls -A) || true ;;
      crlf) echo "  the Windows screen has a line that does not end in CR LF" ;;
      report) cmp "$linux/VELTRONA.TXT" "$other/VELTRONA.TXT" || true ;;
      log) cmp "$linux/USERLOG.BBS" "$other/USERLOG.BBS" || true ;;
    esac
  done
}

cases=(worked_example worked_example_keys sample missing empty_log bad_length
  escape_from_pipe escape_from_file keys_before_escape earlier_report_kept earlier_report_replaced
  log_is_directory lowercase_names stdin_closed screen_into_log version bad_argument past_2_gib
  past_4_gib ten_million)
# Windows' help is its own, checked below.
[[ $other_program == *.exe ]] || cases+=(help)
for case_name in "${cases[@]}"; do
  compare "$case_name"
done

# Windows alone: the help, asked for in Windows' way too, speaks of Windows' keys and
# exit status and of README.txt; every other line is the Linux program's.
if [[ $other_program == *.exe ]]; then
  dir=$work/help
  mkdir -p "$dir"
  (cd "$dir" && "$linux_program" --help >"$dir.linux")
  help_differs=
  for switch in --help -h /?; do
    status=0
    (cd "$dir" && "${runner[@]}" "$other_program" "$switch" >"$dir.out" 2>"$dir.err") || status=$?
    if [ "$status" != 0 ] || [ -s "$dir.err" ]; then
      help_differs+=" $switch:exit-$status"
    elif [ -e "$dir.first" ] && ! cmp -s "$dir.out" "$dir.first"; then
      help_differs+=" $switch:not-the-same-text"
    fi
    [ -e "$dir.first" ] || cp "$dir.out" "$dir.first"
  done
  platform_lines='^  -h, --help|^      --version|^A run ended|^\(-1073741510|^It runs on Windows|^Full documentation'
  if ! diff <(grep -Ev "$platform_lines" "$dir.linux") <(grep -Ev "$platform_lines" "$dir.first") >/dev/null; then
    help_differs+=" common-lines"
  fi
  for phrase in '-h, --help, /?' 'Ctrl+C or Ctrl+Break' '0xC000013A' 'README.txt' \
      'Windows 7 SP1 and later'; do
    grep -qF -- "$phrase" "$dir.first" || help_differs+=" missing:'$phrase'"
  done
  if grep -q 'SIG\|man veltrona' "$dir.first" || [ -n "$(awk 'length > 80' "$dir.first")" ]; then
    help_differs+=" posix-words-or-long-lines"
  fi
  if [ -z "$help_differs" ]; then
    echo "windows  help (--help, -h and /?; Windows' keys, status and README)"
  else
    failures=$((failures + 1))
    echo "WRONG    help:$help_differs"
    diff "$dir.linux" "$dir.first" || true
  fi
fi

# Windows alone: a read-only report is refused and kept (on Linux only an unprivileged
# user is refused, and the error numbers and texts are each system's own).
if [[ $other_program == *.exe ]]; then
  dir=$work/read_only_report
  mkdir -p "$dir"
  worked_example >"$dir/USERLOG.BBS"
  printf 'Kept.\r\n' >"$dir/VELTRONA.TXT"
  chmod a-w "$dir/VELTRONA.TXT"
  run_in "$dir" read_only_report "${runner[@]}" "$other_program"
  if [ "$(cat "$dir.status")" = 1 ] && [ "$(cat "$dir/VELTRONA.TXT")" = $'Kept.\r' ] &&
      grep -q '^Error 5: .* (VELTRONA.TXT)$' "$dir.out" &&
      [ "$(cd "$dir" && ls -A)" = $'USERLOG.BBS\nVELTRONA.TXT' ]; then
    echo "refused  read_only_report (exit 1, report kept)"
  else
    failures=$((failures + 1))
    echo "WRONG    read_only_report: exit $(cat "$dir.status")"
    cat "$dir.out"
  fi
fi

# Standard error names the step that failed as Linux does, "veltrona: FILE: STEP: cause",
# where the causes are each system's own text: a directory under the report's name
# refuses the rename; a read-only report (Windows alone) is refused as it is opened.
step_of() { sed -n 's/^veltrona: [^:]*: \([a-z ]*\): .*/\1/p' "$1"; }
if [[ $other_program == *.exe ]]; then
  for case_name in report_is_directory read_only; do
    linux=$work/step_linux_$case_name
    other=$work/step_other_$case_name
    for dir in "$linux" "$other"; do
      mkdir -p "$dir"
      worked_example >"$dir/USERLOG.BBS"
      if [ "$case_name" = report_is_directory ]; then
        mkdir "$dir/VELTRONA.TXT"
      else
        printf 'Kept.\r\n' >"$dir/VELTRONA.TXT"
        chmod a-w "$dir/VELTRONA.TXT"
      fi
    done
    run_in "$other" "$case_name" "${runner[@]}" "$other_program"
    if [ "$case_name" = report_is_directory ]; then
      run_in "$linux" "$case_name" "$linux_program"
      expected=$(step_of "$linux.err")
    else
      expected=opening
    fi
    if [ -n "$expected" ] && [ "$(step_of "$other.err")" = "$expected" ] &&
        [ "$(cat "$other.status")" = 1 ]; then
      echo "passed   $case_name names the step ($expected)"
    else
      failures=$((failures + 1))
      echo "WRONG    $case_name: the step is not \"$expected\""
      cat "$other.err"
    fi
  done
fi

# Windows alone: a user log marked hidden or system (attrib +h, +s), under its own name
# or in other letter case, is not taken for the user log: the screen and exit code of a
# missing one, and no report. Beside an ordinary log in other letter case, a hidden
# USERLOG.BBS is passed over for it, as a case-sensitive folder would need.
if [[ $other_program == *.exe ]]; then
  mkdir -p "$work/missing_expected"
  run_in "$work/missing_expected" missing "$linux_program"
  mkdir -p "$work/worked_expected"
  worked_example >"$work/worked_expected/USERLOG.BBS"
  run_in "$work/worked_expected" worked_example "$linux_program"
  for mark in +h +s; do
    for name in USERLOG.BBS userlog.bbs; do
      dir=$work/marked_${mark#+}_$name
      mkdir -p "$dir"
      worked_example >"$dir/$name"
      (cd "$dir" && "${runner[@]}" attrib "$mark" "$name" >/dev/null)
      run_in "$dir" marked "${runner[@]}" "$other_program"
      if [ "$(cat "$dir.status")" = 2 ] && cmp -s "$dir.out" "$work/missing_expected.out" &&
          [ ! -e "$dir/VELTRONA.TXT" ]; then
        echo "passed   $name marked $mark (NOT FOUND, exit 2)"
      else
        failures=$((failures + 1))
        echo "WRONG    $name marked $mark: exit $(cat "$dir.status")"
        cat "$dir.out"
      fi
    done
  done
  dir=$work/hidden_beside_ordinary
  mkdir -p "$dir"
  : >"$dir/USERLOG.BBS"
  (cd "$dir" && "${runner[@]}" attrib +h USERLOG.BBS >/dev/null)
  worked_example >"$dir/userlog.bbs"
  run_in "$dir" worked_example "${runner[@]}" "$other_program"
  if [ "$(cat "$dir.status")" = 0 ] && cmp -s "$dir.out" "$work/worked_expected.out" &&
      cmp -s "$dir/VELTRONA.TXT" "$work/worked_expected/VELTRONA.TXT"; then
    echo "passed   hidden USERLOG.BBS beside userlog.bbs (userlog.bbs read)"
  else
    failures=$((failures + 1))
    echo "WRONG    hidden USERLOG.BBS beside userlog.bbs: exit $(cat "$dir.status")"
    cat "$dir.out"
  fi
fi

# Windows alone: the system's text in the user's language: on the screen as code page
# 437 shows it ("?" where it cannot), on standard error as UTF-8. Wine takes the language
# from LC_ALL even where the C library has no such locale, of which the runner's shell
# warns.
if [[ $other_program == *.exe ]]; then
  while IFS='|' read -r language screen_text error_text; do
    dir=$work/language_$language
    mkdir -p "$dir"
    worked_example >"$dir/USERLOG.BBS"
    printf 'Kept.\r\n' >"$dir/VELTRONA.TXT"
    chmod a-w "$dir/VELTRONA.TXT"
    run_in "$dir" language env LANG="$language.UTF-8" LC_ALL="$language.UTF-8" "${runner[@]}" \
      "$other_program"
    if grep -qxF "Error 5: $screen_text (VELTRONA.TXT)" "$dir.out" &&
        [ "$(grep -v '^bash: warning: setlocale' "$dir.err")" = "veltrona: VELTRONA.TXT: opening: $error_text" ]; then
      echo "passed   error text in $language"
    else
      failures=$((failures + 1))
      echo "WRONG    error text in $language"
      cat "$dir.out" "$dir.err"
    fi
  done <<'TEXTS'
fr_FR|Accès refusé|Accès refusé
de_DE|Zugriff verweigert|Zugriff verweigert
ru_RU|?????? ????????|Доступ запрещён
TEXTS
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures case(s) differ"
  exit 1
fi
echo "all cases the same"
