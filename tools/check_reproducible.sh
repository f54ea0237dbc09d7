#!/usr/bin/env bash
# Checks that the packages are reproducible: each is built a second time, from a clone of
# the last commit in another folder, and must match the one already made here byte for
# byte (run it after `cmake --workflow --preset package`). The second builds make the
# programs alone, without their tests. Each package's members must stand in sorted
# order, and its folder's SHA256SUMS must hold its sum.
#
#   tools/check_reproducible.sh [BUILD...]   (default: release arm64 armhf windows windows-x86)
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check_reproducible: $*" >&2
  exit 1
}
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(release arm64 armhf windows windows-x86)
package_preset() {
  case "$1" in
    release) echo deb ;;
    windows) echo zip ;;
    windows-x86) echo zip-x86 ;;
    *) echo "deb-$1" ;;
  esac
}

# The second build is of the commit, so the tree here must be that commit.
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  fail "the tree has changes that are not committed; commit them first"
for build in "${builds[@]}"; do
  compgen -G "build/$build/packages/veltrona*" >/dev/null ||
    fail "no package in build/$build/packages: make it first (cmake --workflow --preset package)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/veltrona-again.XXXXXX")
trap 'rm -rf "$work"' EXIT
git clone -q --no-hardlinks . "$work/tree"
(
  cd "$work/tree"
  # The package presets run in the release configuration.
  cmake --preset release -DVELTRONA_TESTS=OFF >/dev/null
  for build in "${builds[@]}"; do
    [ "$build" = release ] || cmake --preset "$build" -DVELTRONA_TESTS=OFF >/dev/null
    cmake --build --preset "$build" >/dev/null
    cpack --preset "$(package_preset "$build")" >/dev/null
  done
)

for build in "${builds[@]}"; do
  folder=build/$build/packages
  for package in "$work/tree/$folder"/veltrona*; do
    name=$(basename "$package")
    here=$folder/$name
    [ -f "$here" ] || fail "the second build made $name, which $folder lacks"
    cmp "$here" "$package" || fail "$here differs when built again in another folder"
    case "$name" in
      *.deb) members=$(dpkg-deb -c "$here" | awk '{ print $6 }') ;;
      *.zip) members=$(unzip -Z1 "$here") ;;
    esac
    [ "$members" = "$(LC_ALL=C sort <<<"$members")" ] ||
      fail "the members of $here are not in sorted order"
    (cd "$folder" && grep -q "  $name\$" SHA256SUMS && sha256sum --quiet -c SHA256SUMS) ||
      fail "$folder/SHA256SUMS does not hold the sum of $name"
    echo "check_reproducible: $here, sha256 $(sha256sum <"$here" | cut -d ' ' -f 1), built again alike"
  done
done
