#!/usr/bin/env bash
# Builds the Debian package of an ARM build (a cross build: arm64 or armhf) and checks it
# here: its control fields, files and documents with dpkg-deb, lintian, its Depends
# against the symbol versions its program uses, and the packaged program run under qemu's
# user-mode emulation on a sample user log, where its screen and its report must be byte
# for byte those of the amd64 build on the same log.
#
#   tools/check_package_arm.sh arm64|armhf
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check_package_arm: $*" >&2
  exit 1
}
# shellcheck source=tools/compare_with_amd64.sh
source tools/compare_with_amd64.sh
# shellcheck source=tools/deb_checks.sh
source tools/deb_checks.sh

architecture=${1:-}
case "$architecture" in
  arm64)
    qemu_names=(qemu-aarch64 qemu-aarch64-static)
    target_root=/usr/aarch64-linux-gnu
    elf='ELF 64-bit LSB .*ARM aarch64'
    ;;
  armhf)
    qemu_names=(qemu-arm qemu-arm-static)
    target_root=/usr/arm-linux-gnueabihf
    elf='ELF 32-bit LSB .*ARM, EABI5'
    ;;
  *)
    echo "usage: $0 arm64|armhf" >&2
    exit 2
    ;;
esac
qemu=$(command -v "${qemu_names[0]}" || command -v "${qemu_names[1]}") ||
  fail "no ${qemu_names[0]} (install qemu-user)"

# The amd64 build gives the expected screen and report, and its package the Depends that
# dpkg-shlibdeps read off a program (its configuration is where the package presets run).
cmake --preset release
cmake --build --preset release --target veltrona make_userlog
version=$(project_version)
amd64_deb=build/release/packages/veltrona_${version}_amd64.deb
[ -e "$amd64_deb" ] || cpack --preset deb
cmake --preset "$architecture"
cmake --build --preset "$architecture"
cpack --preset "deb-$architecture"

shopt -s nullglob
debs=("build/$architecture/packages/veltrona_${version}_"*.deb)
[ ${#debs[@]} -eq 1 ] ||
  fail "expected one package in build/$architecture/packages, found ${#debs[@]}"
deb=${debs[0]}
echo "check_package_arm: $deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb_fields "$deb" "$architecture"
deb_contents "$deb"
deb_documents "$deb" "$work"
deb_lintian "$deb"
deb_hardening "$deb" "$work"

program=$work/root/usr/bin/veltrona
file -b "$program" | grep -q "$elf" ||
  fail "the packaged program is not an $architecture program: $(file -b "$program")"
deb_depends_cover "$deb" "build/$architecture/veltrona" build/release/veltrona "$amd64_deb"
run_packaged() { "$qemu" -L "$target_root" "$program" "$@"; }
[ "$(run_packaged --version | head -n 1)" = "veltrona $version" ] ||
  fail "--version does not begin with 'veltrona $version'"

compare_with_amd64 "$architecture" "$work" run_packaged
echo "check_package_arm: the $architecture package holds what it should, and its program runs under qemu"
