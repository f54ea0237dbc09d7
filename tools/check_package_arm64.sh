#!/usr/bin/env bash
# Builds the Debian package of the arm64 build (a cross build) and checks it here: its
# control fields, files and documents with dpkg-deb, lintian, and the packaged program
# run under qemu's user-mode emulation on a sample user log, where its screen and its
# report must be byte for byte those of the amd64 build on the same log.
#
#   tools/check_package_arm64.sh
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check_package_arm64: $*" >&2
  exit 1
}
# shellcheck source=tools/compare_with_amd64.sh
source tools/compare_with_amd64.sh
# shellcheck source=tools/deb_checks.sh
source tools/deb_checks.sh

qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static) ||
  fail "no qemu-aarch64 (install qemu-user)"
target_root=/usr/aarch64-linux-gnu

# The amd64 build gives the expected screen and report (and its configuration is where
# the package presets run).
cmake --preset release
cmake --build --preset release --target veltrona make_userlog
cmake --preset arm64
cmake --build --preset arm64
cpack --preset deb-arm64

shopt -s nullglob
version=$(project_version)
debs=(build/arm64/packages/veltrona_"$version"_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one package in build/arm64/packages, found ${#debs[@]}"
deb=${debs[0]}
echo "check_package_arm64: $deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb_fields "$deb" arm64
deb_contents "$deb"
deb_documents "$deb" "$work"
deb_lintian "$deb"
deb_hardening "$deb" "$work"

program=$work/root/usr/bin/veltrona
file -b "$program" | grep -q 'ELF 64-bit LSB .*ARM aarch64' ||
  fail "the packaged program is not an aarch64 program: $(file -b "$program")"
run_arm64() { "$qemu" -L "$target_root" "$program" "$@"; }
[ "$(run_arm64 --version | head -n 1)" = "veltrona $version" ] ||
  fail "--version does not begin with 'veltrona $version'"

compare_with_amd64 arm64 "$work" run_arm64
echo "check_package_arm64: the package holds what it should, and its program runs under qemu"
