#!/usr/bin/env bash
# Checks the systemd service and timer of packaging/ (templates, one instance per host's
# directory) with `systemd-analyze verify`: their settings, the timer's calendar, the
# program the service starts (the release build's, where an install puts its own path)
# and the manual page both name; any message fails the check. Then
# `systemd-analyze security --offline=true` must rate the service's sandbox 2.0 or lower.
# Neither needs a running systemd; where systemd-analyze cannot verify even a trivial
# unit (some containers), the check says so and is skipped.
#
#   tools/check_systemd.sh
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check_systemd: $*" >&2
  exit 1
}
command -v systemd-analyze >/dev/null || fail "no systemd-analyze (install systemd)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[Service]\nType=oneshot\nExecStart=/bin/true\n' >"$work/trivial.service"
if ! systemd-analyze verify "$work/trivial.service" >"$work/trivial.out" 2>&1 ||
  [ -s "$work/trivial.out" ]; then
  echo "check_systemd: SKIPPED: systemd-analyze cannot verify units here:" >&2
  cat "$work/trivial.out" >&2
  exit 0
fi

cmake --preset release >/dev/null
cmake --build --preset release --target veltrona veltrona_man_page
program=$PWD/build/release/veltrona

service=packaging/veltrona@.service.in timer=packaging/veltrona@.timer
# What a batch run of veltrona needs: the instance's directory, an account, no keys, and
# the cause of a failure kept in the journal.
for setting in Type=oneshot WorkingDirectory=%f ReadWritePaths=%f User= StandardInput=null \
  StandardError=journal ExecStart=@VELTRONA_PROGRAM@; do
  grep -qx -- "$setting.*" "$service" || fail "$service has no $setting"
done
grep -q '^PrivateUsers=' "$service" &&
  fail "$service has PrivateUsers=, which leaves an earlier report's group unmapped"
grep -q '^OnCalendar=' "$timer" || fail "$timer has no OnCalendar="
grep -qx 'WantedBy=timers.target' "$timer" || fail "$timer is not wanted by timers.target"

sed "s|@VELTRONA_PROGRAM@|$program|" "$service" >"$work/veltrona@.service"
cp "$timer" "$work/veltrona@.timer"
mkdir -p "$work/man/man1"
cp build/release/man/veltrona.1 "$work/man/man1/"
instance=veltrona@$(systemd-escape --path /srv/qelm)
status=0
MANPATH=$work/man systemd-analyze verify "$work/$instance.service" "$work/$instance.timer" \
  >"$work/verify.out" 2>&1 || status=$?
[ "$status" -eq 0 ] && [ ! -s "$work/verify.out" ] ||
  fail "systemd-analyze verify (status $status):"$'\n'"$(cat "$work/verify.out")"
echo "check_systemd: $service and $timer verify cleanly"

systemd-analyze security --offline=true --no-pager "$work/$instance.service" \
  >"$work/security.out" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' "$work/security.out")
[ -n "$exposure" ] || fail "systemd-analyze security gave no rating:"$'\n'"$(cat "$work/security.out")"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' ||
  fail "the service's exposure is $exposure, above 2.0:"$'\n'"$(grep '✗' "$work/security.out")"
echo "check_systemd: the service's exposure is $exposure (2.0 or lower)"
