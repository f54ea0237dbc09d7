#!/usr/bin/env bash
# Checks the systemd service and timer of packaging/ with `systemd-analyze verify`: their
# settings, the timer's calendar, the program the service starts (the release build's in
# place of /usr/bin/veltrona) and the manual page both name. Any message fails the check.
# Verifying needs no running systemd; where systemd-analyze cannot verify even a trivial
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

service=packaging/veltrona.service timer=packaging/veltrona.timer
# What a batch run of veltrona needs: its directory, an account, no keys.
for setting in Type=oneshot WorkingDirectory=/ User= StandardInput=null \
  ExecStart=/usr/bin/veltrona; do
  grep -q "^$setting" "$service" || fail "$service has no $setting"
done
grep -q '^OnCalendar=' "$timer" || fail "$timer has no OnCalendar="
grep -qx 'WantedBy=timers.target' "$timer" || fail "$timer is not wanted by timers.target"

# The manual's EXAMPLES show the units' own lines.
while read -r line; do
  grep -qxF -- "$line" "$service" "$timer" || fail "the manual shows '$line', which the units lack"
done < <(sed -n '/^\[Service\]$/,/^\.EE$/p; /^\[Timer\]$/,/^\.EE$/p' man/veltrona.1.in |
  grep -v '^\.EE$' | sed 's/\\-/-/g')

sed "s|^ExecStart=/usr/bin/veltrona\$|ExecStart=$program|" "$service" >"$work/veltrona.service"
cp "$timer" "$work/veltrona.timer"
mkdir -p "$work/man/man1"
cp build/release/man/veltrona.1 "$work/man/man1/"
status=0
MANPATH=$work/man systemd-analyze verify "$work/veltrona.service" "$work/veltrona.timer" \
  >"$work/verify.out" 2>&1 || status=$?
[ "$status" -eq 0 ] && [ ! -s "$work/verify.out" ] ||
  fail "systemd-analyze verify (status $status):"$'\n'"$(cat "$work/verify.out")"
echo "check_systemd: $service and $timer verify cleanly"
