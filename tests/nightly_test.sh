#!/usr/bin/env bash
# The nightly script of packaging/ as cron runs it: installed with cmake --install to a
# prefix that is not on cron's PATH, then run with no terminal (a session of its own),
# the environment `env -i PATH=/usr/bin:/bin`, standard input /dev/null, as root and as
# the unprivileged `nobody` (when the test runs as root). Each case checks the exit
# status, the messages, the report kept or refreshed, and that nothing of the script's
# is left, in the host's directory or in /tmp. The install is checked too: the program's
# path in the script and the service is the prefix's, and no Debian-only file is written.
#
#   tests/nightly_test.sh BUILD_DIR FAULT_LIBRARY
set -euo pipefail
build=$(cd "$1" && pwd)
fault_library=$2

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The install and the hosts' files readable by `nobody`, whatever the caller's umask.
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# --- The install ---
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.out" ||
  { cat "$work/install.out" >&2; exit 1; }
examples=$prefix/share/doc/veltrona/examples
script=$examples/veltrona-nightly
[ -x "$script" ] || { echo "FAILED: no executable $script" >&2; exit 1; }
grep -qx "veltrona=$prefix/bin/veltrona" "$script" ||
  fail "the installed script does not name $prefix/bin/veltrona"
grep -qx "ExecStart=$prefix/bin/veltrona" "$examples/veltrona@.service" ||
  fail "the installed service does not start $prefix/bin/veltrona"
[ -f "$prefix/share/man/man1/veltrona.1.gz" ] || fail "cmake --install wrote no manual page"
for debian_only in share/lintian share/doc/veltrona/copyright share/doc/veltrona/changelog.gz; do
  [ ! -e "$prefix/$debian_only" ] || fail "cmake --install wrote the Debian-only $debian_only"
done
if command -v shellcheck >/dev/null; then
  shellcheck -s sh "$script" || fail "shellcheck finds fault with the installed script"
fi

# A stand-in for the program that runs the real one with its first read held at a gate,
# so that a signal arrives while it runs; it leaves its process id beside the gate. The
# library is copied beside it: the build tree may be one that `nobody` cannot enter.
cp "$fault_library" "$work/fault_injection.so"
chmod 644 "$work/fault_injection.so"
fault_library=$work/fault_injection.so
gate=$work/gate
mkdir "$gate"
chmod 777 "$gate"
cat >"$work/held-veltrona" <<EOF
#!/bin/sh
echo \$\$ >"$gate/pid"
LD_PRELOAD="$fault_library" ASAN_OPTIONS=verify_asan_link_order=0 VELTRONA_FAULT="read 1 pause" VELTRONA_FAULT_GATE="$gate" \
  exec "$prefix/bin/veltrona" "\$@"
EOF
sed "s|^veltrona=.*|veltrona=$work/held-veltrona|" "$script" >"$work/held-nightly"
chmod 755 "$work/held-veltrona" "$work/held-nightly"

# Where the report is copied to, a folder any account may write.
mkdir "$work/www"
chmod 777 "$work/www"

earlier=$'an earlier report\r\n'
leftovers() { find /tmp -maxdepth 1 -name 'veltrona-nightly.*' | sort; }

# run_job ACCOUNT SCRIPT ARGUMENT...: the script as cron runs it, in a session of its own,
# its status in $status and its output in $work/out and $work/err. With $signal set, that
# signal goes to $signal_to ("program" or "job") once the program waits at the gate.
run_job() {
  local account=$1
  shift
  local as=()
  [ "$account" = "$(id -un)" ] || as=(setpriv --reuid="$account" --regid=nogroup --clear-groups)
  rm -f "$gate/reached" "$gate/pid" "$gate/gate"
  [ -z "$signal" ] || { mkfifo "$gate/gate" && chmod 666 "$gate/gate"; }
  setsid "${as[@]}" env -i PATH=/usr/bin:/bin "$@" </dev/null >"$work/out" 2>"$work/err" &
  local job=$!
  if [ -n "$signal" ]; then
    local tries=0
    until [ -s "$gate/reached" ] && [ -s "$gate/pid" ]; do
      tries=$((tries + 1))
      [ "$tries" -lt 2000 ] || { fail "the program never reached the gate"; break; }
      sleep 0.01
    done
    if [ "$signal_to" = job ]; then
      kill -s "$signal" -- "-$job"
    else
      kill -s "$signal" "$(cat "$gate/pid")"
    fi
    : >"$gate/gate"
  fi
  status=0
  wait "$job" || status=$?
}

# host ACCOUNT OWNER MODE: a fresh host's directory, owned by OWNER, of mode MODE.
host() {
  local dir=$work/host
  rm -rf "$dir"
  mkdir "$dir"
  chown "$2" "$dir"
  chmod "$3" "$dir"
  echo "$dir"
}

accounts=(root)
[ "$(id -u)" -ne 0 ] || accounts+=(nobody)
[ "$(id -u)" -eq 0 ] || echo "not root: the cases run as $(id -un) alone"

for account in "${accounts[@]}"; do
  [ "$account" != root ] || account=$(id -un)
  case_name=""
  check() {
    local expected_status=$1 expected_err=$2
    [ "$status" -eq "$expected_status" ] ||
      fail "$account, $case_name: status $status, not $expected_status"
    [ "$(cat "$work/err")" = "$expected_err" ] ||
      fail "$account, $case_name: standard error:"$'\n'"$(cat "$work/err")"$'\n'"not:"$'\n'"$expected_err"
    [ ! -s "$work/out" ] || fail "$account, $case_name: printed $(cat "$work/out")"
    [ -z "$(leftovers)" ] || fail "$account, $case_name: left $(leftovers)"
  }
  report_is() {
    local name=$1 what=$2
    case $what in
      new) head -n 1 "$dir/$name" | grep -qx $' Generated by Tessolix\r' ||
        fail "$account, $case_name: $name is not a new report" ;;
      earlier) [ "$(cat "$dir/$name")" = "${earlier%$'\n'}" ] ||
        fail "$account, $case_name: $name is not the earlier report" ;;
    esac
  }
  names_are() {
    local expected=$1 names
    names=$(find "$dir" -mindepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
    [ "$names" = "$expected" ] || fail "$account, $case_name: the directory holds $names, not $expected"
  }
  signal=""

  case_name="a normal run, the report copied"
  dir=$(host "$account" "$account" 755)
  "$build/make_userlog" "$dir/USERLOG.BBS" 100
  printf %s "$earlier" >"$dir/VELTRONA.TXT"
  chown "$account" "$dir"/*
  run_job "$account" "$script" "$dir" "$work/www/copy.txt"
  check 0 ""
  report_is VELTRONA.TXT new
  cmp -s "$dir/VELTRONA.TXT" "$work/www/copy.txt" || fail "$account, $case_name: the copy differs"
  names_are "USERLOG.BBS VELTRONA.TXT "
  rm -f "$work/www/copy.txt"

  case_name="the cron line's command"
  dir=$(host "$account" "$account" 755)
  "$build/make_userlog" "$dir/USERLOG.BBS" 10
  # The line's command, after its five time fields and the account, with this test's
  # script and directory.
  command=$(grep -E '^[0-9*]' "$examples/veltrona.cron" | awk '{ $1 = $2 = $3 = $4 = $5 = $6 = ""; print }')
  command=${command//\/usr\/local\/bin\/veltrona-nightly/$script}
  command=${command//\/srv\/qelm/$dir}
  [[ $command == *"$script $dir"* ]] || fail "the cron line's command is $command"
  run_job "$account" /bin/sh -c "$command"
  check 0 ""
  report_is VELTRONA.TXT new
  names_are "USERLOG.BBS VELTRONA.TXT "

  case_name="in place, a directory the account may not write"
  dir=$(host "$account" root 755)
  "$build/make_userlog" "$dir/USERLOG.BBS" 100
  printf %s "$earlier" >"$dir/VELTRONA.TXT"
  chown "$account" "$dir/VELTRONA.TXT"
  run_job "$account" "$script" "$dir"
  check 0 ""
  report_is VELTRONA.TXT new
  [ "$(stat -c %U "$dir/VELTRONA.TXT")" = "$account" ] || fail "$account, $case_name: owner lost"
  names_are "USERLOG.BBS VELTRONA.TXT "

  case_name="an earlier report in lower case, copied to a relative name"
  dir=$(host "$account" "$account" 755)
  "$build/make_userlog" "$dir/USERLOG.BBS" 100
  printf %s "$earlier" >"$dir/veltrona.txt"
  chown "$account" "$dir"/*
  run_job "$account" /bin/sh -c "cd '$work/www' && exec '$script' '$dir' copy.txt"
  check 0 ""
  report_is veltrona.txt new
  cmp -s "$dir/veltrona.txt" "$work/www/copy.txt" || fail "$account, $case_name: the copy differs"
  names_are "USERLOG.BBS veltrona.txt "
  rm -f "$work/www/copy.txt"

  case_name="a missing user log"
  dir=$(host "$account" "$account" 755)
  printf %s "$earlier" >"$dir/VELTRONA.TXT"
  run_job "$account" "$script" "$dir" "$work/www/copy.txt"
  check 2 "veltrona: USERLOG.BBS not found
veltrona-nightly: no usable USERLOG.BBS in $dir; the report was left as it was"
  report_is VELTRONA.TXT earlier
  [ ! -e "$work/www/copy.txt" ] || fail "$account, $case_name: copied"
  names_are "VELTRONA.TXT "

  case_name="a bad length"
  dir=$(host "$account" "$account" 755)
  head -c 513 /dev/zero >"$dir/USERLOG.BBS"
  printf %s "$earlier" >"$dir/VELTRONA.TXT"
  run_job "$account" "$script" "$dir"
  check 2 "veltrona: USERLOG.BBS: invalid file record length (513 bytes is not a whole number of 512-byte records)
veltrona-nightly: no usable USERLOG.BBS in $dir; the report was left as it was"
  report_is VELTRONA.TXT earlier
  names_are "USERLOG.BBS VELTRONA.TXT "

  case_name="a directory that is not there"
  run_job "$account" "$script" "$work/nowhere"
  [ "$status" -eq 1 ] || fail "$account, $case_name: status $status, not 1"
  tail -n 1 "$work/err" | grep -qx "veltrona-nightly: cannot change to $work/nowhere" ||
    fail "$account, $case_name: $(cat "$work/err")"
  [ -z "$(leftovers)" ] || fail "$account, $case_name: left $(leftovers)"

  for signal_to in program job; do
    case_name="SIGTERM to the $signal_to"
    dir=$(host "$account" "$account" 755)
    "$build/make_userlog" "$dir/USERLOG.BBS" 100
    printf %s "$earlier" >"$dir/VELTRONA.TXT"
    chown "$account" "$dir"/*
    signal=TERM
    run_job "$account" "$work/held-nightly" "$dir" "$work/www/copy.txt"
    signal=""
    # dash, Debian's /bin/sh, tells of a command ended by a signal in a line of its own.
    sed -i '/^Terminated$/d' "$work/err"
    if [ "$signal_to" = program ]; then
      check 1 "veltrona-nightly: veltrona was ended by SIGTERM"
    else
      # The job itself ends by the signal, as cron or systemd would see it.
      check 143 ""
    fi
    report_is VELTRONA.TXT earlier
    [ ! -e "$work/www/copy.txt" ] || fail "$account, $case_name: copied"
    names_are "USERLOG.BBS VELTRONA.TXT "
  done
done

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "nightly_test: every case as cron runs it, for ${accounts[*]}"
