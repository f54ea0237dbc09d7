#!/usr/bin/env bash
# Builds the Windows zips (the presets windows and windows-x86, cross-compiled with
# MinGW-w64) and checks each here: exactly veltrona.exe, README.txt and LICENSE.txt in
# one folder, the texts with CR LF line ends, a console program for its processor that
# needs no DLL of the toolchain and is hardened, and the unpacked program run under Wine
# (the 32-bit one in a 32-bit Windows) on a sample user log, where its screen and its
# report must be byte for byte those of the amd64 build on the same log.
#
#   tools/check_package_zip.sh [windows|windows-x86]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check_package_zip: $*" >&2
  exit 1
}
# shellcheck source=tools/compare_with_amd64.sh
source tools/compare_with_amd64.sh

builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(windows windows-x86)

work=$(mktemp -d)
wineservers=()
cleanup() {
  rm -rf "$work"
  # The Wine servers of the prefixes, which outlive the runs for a while.
  local prefix
  for prefix in "${wineservers[@]}"; do
    WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
  done
}
trap cleanup EXIT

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

# The amd64 build gives the expected screen and report (and its configuration is where
# the package presets run).
cmake --preset release
cmake --build --preset release --target veltrona make_userlog
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)

# readme_followed ZIP FOLDER README WINE WORK: the install steps of README.txt followed
# literally in the Wine prefix: the zip unpacked to C:\Tools, the folder its "set PATH="
# line for this zip names added to PATH, and veltrona run by that name alone in the
# host's folder; then its batch file, as it stands there: exit code 0 with a new report,
# and 1 where the user log is missing.
readme_followed() {
  local zip=$1 folder=$2 readme=$3 wine=$4 work=$5 drive_c=$WINEPREFIX/drive_c
  local set_path status expected
  rm -rf "$drive_c/Tools" "$drive_c/QELM"
  mkdir -p "$drive_c/Tools" "$drive_c/QELM"
  unzip -q "$zip" -d "$drive_c/Tools"
  set_path=$(tr -d '\r' <"$readme" | sed -n 's/^ *\(set PATH=.*\)$/\1/p' |
    grep -xF "set PATH=%PATH%;C:\\Tools\\$folder" || true)
  [ -n "$set_path" ] || fail "README.txt shows no 'set PATH=' line for C:\\Tools\\$folder"
  build/release/make_userlog "$drive_c/QELM/USERLOG.BBS" 10
  status=0
  "$wine" cmd.exe /c "$set_path&& cd /d C:\\QELM && veltrona <NUL >NUL" </dev/null \
    >"$work/install.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] && [ -f "$drive_c/QELM/VELTRONA.TXT" ] ||
    fail "README.txt's install steps give no veltrona that runs (status $status):"$'\n'"$(cat "$work/install.out")"

  tr -d '\r' <"$readme" | sed -n '/^In a batch file/,/^In PowerShell/p' |
    sed -n 's/^    //p' | sed 's/$/\r/' >"$drive_c/QELM/nightly.bat"
  grep -q '^veltrona <NUL' "$drive_c/QELM/nightly.bat" || fail "README.txt shows no batch file"
  rm "$drive_c/QELM/VELTRONA.TXT"
  for expected in 0 1; do
    status=0
    "$wine" cmd.exe /c "$set_path&& C:\\QELM\\nightly.bat" </dev/null >"$work/batch.out" 2>&1 ||
      status=$?
    [ "$status" -eq "$expected" ] ||
      fail "README.txt's batch file exits $status, not $expected:"$'\n'"$(cat "$work/batch.out")"
    [ "$expected" -eq 1 ] || [ -f "$drive_c/QELM/VELTRONA.TXT" ] ||
      fail "README.txt's batch file wrote no report"
    rm -f "$drive_c/QELM/USERLOG.BBS"
  done
  rm -rf "$drive_c/Tools" "$drive_c/QELM"
  echo "check_package_zip: README.txt's install steps and batch file, followed literally, work"
}

# check_zip BUILD: the zip of one build, made and checked.
check_zip() {
  local build=$1
  local platform package loader wine_package mingw file_type flags
  case "$build" in
    windows)
      platform=windows-x86_64 package=zip loader=wine64 wine_package=wine64
      mingw=x86_64-w64-mingw32 file_type='PE32+ executable (console) x86-64'
      flags='DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT'
      export WINEARCH=win64
      ;;
    windows-x86)
      # 32-bit Windows has no high-entropy layout.
      platform=windows-x86 package=zip-x86 loader=wine wine_package=wine32:i386
      mingw=i686-w64-mingw32 file_type='PE32 executable (console) Intel 80386'
      flags='DYNAMIC_BASE NX_COMPAT'
      export WINEARCH=win32
      ;;
    *) fail "no Windows build $build (windows or windows-x86)" ;;
  esac
  # Debian keeps the Wine loaders out of PATH, in the packages' library folder.
  local wine=/usr/lib/wine/$loader
  [ -f "$wine" ] && [ -x "$wine" ] || wine=$(command -v "$loader" || true)
  [ -n "$wine" ] || fail "no Wine loader $loader (install $wine_package)"

  cmake --preset "$build"
  cmake --build --preset "$build"
  cpack --preset "$package"

  local folder=veltrona-$version-$platform
  local zip=build/$build/packages/$folder.zip
  [ -f "$zip" ] || fail "no $zip"
  echo "check_package_zip: $zip"

  unzip -l "$zip"
  local actual expected
  actual=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
  expected=$(printf '%s\n' "$folder/LICENSE.txt" "$folder/README.txt" "$folder/veltrona.exe")
  [ "$actual" = "$expected" ] || fail "unexpected contents:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"

  mkdir "$work/$build"
  unzip -q "$zip" -d "$work/$build/zip"
  local unpacked=$work/$build/zip/$folder
  crlf_text "$unpacked/README.txt" <(sed "s/@PROJECT_VERSION@/$version/g" packaging/README-windows.txt)
  crlf_text "$unpacked/LICENSE.txt" LICENSE

  # One console program for its processor that loads no DLL of the toolchain
  # (libstdc++, libgcc, winpthread): those are linked in.
  exe=$unpacked/veltrona.exe
  file -b "$exe" | grep -qF "$file_type" ||
    fail "veltrona.exe is not a $file_type: $(file -b "$exe")"
  local header dlls characteristics flag
  header=$("$mingw-objdump" -p "$exe")
  dlls=$(sed -n 's/^\tDLL Name: //p' <<<"$header")
  echo "veltrona.exe loads: $(tr '\n' ' ' <<<"$dlls")"
  if grep -qi '^lib' <<<"$dlls"; then fail "veltrona.exe needs a DLL of the toolchain: $dlls"; fi
  # Loaded at a random address (with 64-bit entropy on x86-64), its data not executable.
  characteristics=$(sed -n '/^DllCharacteristics/,/^[A-Z]/p' <<<"$header")
  for flag in $flags; do
    grep -qw "$flag" <<<"$characteristics" ||
      fail "veltrona.exe is not $flag (--dynamicbase, --high-entropy-va, --nxcompat): $characteristics"
  done
  # And made for Windows 7 SP1 and later.
  OBJDUMP=$mingw-objdump bash tools/check_windows7.sh "$exe"

  # A Wine prefix of its own in the build tree, without the .NET and HTML engines that a
  # console program does not need; it is set up first, so that its messages stay out of
  # the runs' output.
  export WINEPREFIX=$PWD/build/$build/wine-check WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineservers+=("$WINEPREFIX")
  "$wine" wineboot.exe </dev/null >/dev/null 2>&1 || true
  run_windows() { "$wine" "$exe" "$@"; }
  local shown
  shown=$(run_windows --version </dev/null | tr -d '\r' | head -n 1)
  [ "$shown" = "veltrona $version" ] || fail "--version begins with '$shown', not 'veltrona $version'"

  compare_with_amd64 "$build" "$work/$build" run_windows
  readme_followed "$zip" "$folder" "$unpacked/README.txt" "$wine" "$work/$build"
  echo "check_package_zip: $zip holds what it should, and its program runs under Wine"
}

for build in "${builds[@]}"; do
  check_zip "$build"
done
