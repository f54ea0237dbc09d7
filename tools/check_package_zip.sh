#!/usr/bin/env bash
# Builds the Windows zip (the preset windows, cross-compiled with MinGW-w64) and checks
# it here: exactly veltrona.exe, README.txt and LICENSE.txt in one folder, the texts
# with CR LF line ends, a console program that needs no DLL of the toolchain, and the
# unpacked program run under Wine on a sample user log, where its screen and its report
# must be byte for byte those of the amd64 build on the same log.
#
#   tools/check_package_zip.sh
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check_package_zip: $*" >&2
  exit 1
}
# shellcheck source=tools/compare_with_amd64.sh
source tools/compare_with_amd64.sh

# Debian's wine64 keeps its loader out of PATH, in the package's library folder.
wine=$(dpkg -L wine64 2>/dev/null | grep -m 1 '/wine64$' || true)
[ -n "$wine" ] && [ -x "$wine" ] || wine=$(command -v wine64 || command -v wine || true)
[ -n "$wine" ] || fail "no Wine loader (install wine64)"

# The amd64 build gives the expected screen and report (and its configuration is where
# the package presets run).
cmake --preset release
cmake --build --preset release --target veltrona make_userlog
cmake --preset windows
cmake --build --preset windows
cpack --preset zip

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
folder=veltrona-$version-windows-x86_64
zip=build/windows/packages/$folder.zip
[ -f "$zip" ] || fail "no $zip"
echo "check_package_zip: $zip"

unzip -l "$zip"
actual=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
expected=$(printf '%s\n' "$folder/LICENSE.txt" "$folder/README.txt" "$folder/veltrona.exe")
[ "$actual" = "$expected" ] || fail "unexpected contents:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"

work=$(mktemp -d)
# A Wine prefix of its own in the build tree, without the .NET and HTML engines that a
# console program does not need.
export WINEPREFIX=$PWD/build/windows/wine-check WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=$(dirname "$wine")/wineserver64
[ -x "$wineserver" ] || wineserver=$(dirname "$wine")/wineserver
cleanup() {
  rm -rf "$work"
  # The Wine server of this prefix, which outlives the runs for a while.
  if [ -x "$wineserver" ]; then "$wineserver" -k 2>/dev/null || true; fi
}
trap cleanup EXIT
unzip -q "$zip" -d "$work/zip"
unpacked=$work/zip/$folder

# The texts: every line ends in CR LF, and they are the tree's own texts.
crlf_text() {
  local file=$1 original=$2 lines crlf_lines
  lines=$(tr -cd '\n' <"$file" | wc -c)
  crlf_lines=$(grep -c $'\r$' "$file" || true)
  [ "$lines" -gt 0 ] && [ "$crlf_lines" -eq "$lines" ] ||
    fail "$(basename "$file"): $crlf_lines of $lines lines end in CR LF"
  [ "$(tail -c 1 "$file" | od -An -tx1 | tr -d ' ')" = 0a ] ||
    fail "$(basename "$file") does not end with a line end"
  cmp <(tr -d '\r' <"$file") "$original" || fail "$(basename "$file") differs from $original"
}
crlf_text "$unpacked/README.txt" <(sed "s/@PROJECT_VERSION@/$version/g" packaging/README-windows.txt)
crlf_text "$unpacked/LICENSE.txt" LICENSE

# One console program for x86-64 Windows that loads no DLL of the toolchain (libstdc++,
# libgcc, winpthread): those are linked in.
exe=$unpacked/veltrona.exe
file -b "$exe" | grep -q 'PE32+ executable (console) x86-64' ||
  fail "veltrona.exe is not an x86-64 console program: $(file -b "$exe")"
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p')
echo "veltrona.exe loads: $(tr '\n' ' ' <<<"$dlls")"
if grep -qi '^lib' <<<"$dlls"; then fail "veltrona.exe needs a DLL of the toolchain: $dlls"; fi
# Loaded at a random address, with 64-bit entropy, its data not executable.
characteristics=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n '/^DllCharacteristics/,/^[A-Z]/p')
for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
  grep -qw "$flag" <<<"$characteristics" || fail "veltrona.exe is not $flag (--dynamicbase, --high-entropy-va, --nxcompat)"
done

# The prefix is set up first, so that its messages stay out of the runs' output.
"$wine" wineboot.exe </dev/null >/dev/null 2>&1 || true
run_windows() { "$wine" "$exe" "$@"; }
shown=$(run_windows --version </dev/null | tr -d '\r' | head -n 1)
[ "$shown" = "veltrona $version" ] || fail "--version begins with '$shown', not 'veltrona $version'"

compare_with_amd64 windows "$work" run_windows

# The install steps of README.txt followed literally: the zip unpacked to C:\Tools, the
# folder its "set PATH=" line names added to PATH, and veltrona run by that name alone in
# the host's folder.
drive_c=$WINEPREFIX/drive_c
rm -rf "$drive_c/Tools" "$drive_c/QELM"
mkdir -p "$drive_c/Tools" "$drive_c/QELM"
unzip -q "$zip" -d "$drive_c/Tools"
set_path=$(tr -d '\r' <"$unpacked/README.txt" | sed -n 's/^ *\(set PATH=.*\)$/\1/p')
[ -n "$set_path" ] || fail "README.txt shows no 'set PATH=' line"
build/release/make_userlog "$drive_c/QELM/USERLOG.BBS" 10
status=0
"$wine" cmd.exe /c "$set_path&& cd /d C:\QELM && veltrona <NUL >NUL" </dev/null \
  >"$work/install.out" 2>&1 || status=$?
[ "$status" -eq 0 ] && [ -f "$drive_c/QELM/VELTRONA.TXT" ] ||
  fail "README.txt's install steps do not give a veltrona that runs (status $status):"$'\n'"$(cat "$work/install.out")"
# The batch file of README.txt, as it stands there: exit code 0 with a new report, and 1
# where the user log is missing.
tr -d '\r' <"$unpacked/README.txt" | sed -n '/^In a batch file/,/^In PowerShell/p' |
  sed -n 's/^    //p' | sed 's/$/\r/' >"$drive_c/QELM/nightly.bat"
grep -q '^veltrona <NUL' "$drive_c/QELM/nightly.bat" || fail "README.txt shows no batch file"
rm "$drive_c/QELM/VELTRONA.TXT"
for expected in 0 1; do
  status=0
  "$wine" cmd.exe /c "$set_path&& C:\QELM\nightly.bat" </dev/null >"$work/batch.out" 2>&1 ||
    status=$?
  [ "$status" -eq "$expected" ] ||
    fail "README.txt's batch file exits $status, not $expected:"$'\n'"$(cat "$work/batch.out")"
  [ "$expected" -eq 1 ] || [ -f "$drive_c/QELM/VELTRONA.TXT" ] ||
    fail "README.txt's batch file wrote no report"
  rm -f "$drive_c/QELM/USERLOG.BBS"
done
rm -rf "$drive_c/Tools" "$drive_c/QELM"
echo "check_package_zip: README.txt's install steps and batch file, followed literally, work"
echo "check_package_zip: the zip holds what it should, and its program runs under Wine"
