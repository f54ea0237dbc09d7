# Checks shared by tools/check_package.sh and tools/check_package_arm.sh; sourced, with
# `fail` defined by the caller and the working directory at the top of the source tree.

# The project's version, as CMake read it from project(VERSION) into the release build.
project_version() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt; }

# deb_fields DEB ARCHITECTURE: the control fields.
deb_fields() {
  local deb=$1 architecture=$2 version
  version=$(project_version)
  dpkg-deb -I "$deb"
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = veltrona ] || fail "Package is not veltrona"
  [ "$(field Version)" = "$version" ] || fail "Version is not $version"
  [ "$(field Architecture)" = "$architecture" ] || fail "Architecture is not $architecture"
  [ "$(field Section)" = utils ] || fail "Section is not utils"
  [ -n "$(field Maintainer)" ] || fail "no Maintainer"
  [ -n "$(field Description)" ] || fail "no Description"
  local depends library
  depends=$(field Depends)
  for library in libc6 libstdc++6; do
    [[ $depends == *"$library "* ]] || fail "Depends lacks $library: $depends"
  done
}

# deb_contents DEB: exactly these files, owned by root, with these modes.
deb_contents() {
  local deb=$1 listing actual expected
  listing=$(dpkg-deb -c "$deb")
  echo "$listing"
  actual=$(awk '{print $1, $2, $6}' <<<"$listing" | sort)
  expected=$(sort <<'LIST'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/veltrona
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/veltrona/
-rw-r--r-- root/root ./usr/share/doc/veltrona/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/veltrona/copyright
drwxr-xr-x root/root ./usr/share/doc/veltrona/examples/
-rw-r--r-- root/root ./usr/share/doc/veltrona/examples/veltrona.cron
-rwxr-xr-x root/root ./usr/share/doc/veltrona/examples/veltrona-nightly
-rw-r--r-- root/root ./usr/share/doc/veltrona/examples/veltrona@.service
-rw-r--r-- root/root ./usr/share/doc/veltrona/examples/veltrona@.timer
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/veltrona
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/veltrona.1.gz
LIST
)
  [ "$actual" = "$expected" ] || fail "unexpected contents:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"
}

# gzip_9n FILE WHAT: compressed as Debian policy asks, gzip -9n: no name and no time
# stamp in the header (the same text always gives the same bytes), best compression.
gzip_9n() {
  local file=$1 what=$2 header
  gzip -t "$file" || fail "$what is not a valid gzip file"
  read -r -a header < <(od -An -tu1 -N10 "$file")
  [ $((header[3] & 8)) -eq 0 ] || fail "$what: the gzip header holds a file name (not -n)"
  [ "${header[4]}${header[5]}${header[6]}${header[7]}" = 0000 ] ||
    fail "$what: the gzip header holds a time stamp (not -n)"
  [ "${header[8]}" -eq 2 ] || fail "$what was not compressed with -9"
}

# deb_documents DEB WORK: the man page, the copyright file and the changelog.
deb_documents() {
  local deb=$1 work=$2 version
  version=$(project_version)
  mkdir -p "$work/root"
  dpkg-deb -x "$deb" "$work/root"
  local doc=$work/root/usr/share/doc/veltrona page=$work/root/usr/share/man/man1/veltrona.1.gz
  gzip_9n "$page" "the man page"
  cmp <(gzip -dc "$page") <(sed "s/@PROJECT_VERSION@/$version/g" man/veltrona.1.in) ||
    fail "the packaged man page differs from man/veltrona.1.in with the version $version"
  gzip_9n "$doc/changelog.gz" "the changelog"
  [ "$(gzip -dc "$doc/changelog.gz" | head -n 1 | cut -d ' ' -f 1,2)" = "veltrona ($version)" ] ||
    fail "the changelog does not begin with an entry for veltrona $version"
  # The copyright file in the machine-readable format, with the licence of LICENSE.
  head -n 1 "$doc/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
  grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file names no Expat (MIT) licence"
  grep -qx 'Copyright: 2026 The VELTRONA developers' "$doc/copyright" ||
    fail "the copyright file names no copyright holder"
  cmp <(sed -n '/^Permission/,$p' LICENSE) \
    <(sed -n '/^ Permission/,$p' "$doc/copyright" | sed 's/^ //; s/^\.$//') ||
    fail "the licence in the copyright file differs from LICENSE"
}

# deb_lintian DEB: Debian's lintian finds no error and no warning.
deb_lintian() {
  local deb=$1 report
  report=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian:"$'\n'"$report"
  grep -E '^[EW]: ' <<<"$report" && fail "lintian found errors or warnings"
  echo "lintian: no error, no warning"
}

# deb_hardening DEB WORK: the packaged program (extracted by deb_documents) carries the
# hardening of Debian's dpkg-buildflags, as hardening-check and lintian see it. Debian
# 12's C library start files have no control-flow mark, so no program linked there is
# marked as a whole, and hardening-check's "Control flow integrity" is left out; the
# program's own code is looked at instead: landing pads (x86) or signed return
# addresses (arm64) in its functions.
deb_hardening() {
  local deb=$1 work=$2 program=$2/root/usr/bin/veltrona report
  command -v hardening-check >/dev/null || fail "no hardening-check (install devscripts)"
  hardening-check --nocfprotection "$program" || fail "hardening-check: the program lacks a protection"
  report=$(lintian -I --pedantic "$deb" 2>&1)
  if grep -E 'hardening-|binary-has-unneeded-section' <<<"$report"; then
    fail "lintian finds the program unhardened"
  fi
  case $(dpkg-deb -f "$deb" Architecture) in
    amd64)
      [ "$(objdump -d "$program" | grep -c endbr64)" -gt 0 ] ||
        fail "no landing pads: built without -fcf-protection"
      ;;
    arm64)
      [ "$(aarch64-linux-gnu-objdump -d "$program" | grep -c paciasp)" -gt 0 ] ||
        fail "no signed return addresses: built without -mbranch-protection"
      ;;
  esac
  echo "hardening: as dpkg-buildflags builds"
}

# depends_minimum NAME DEPENDS: the version in "NAME (>= VERSION)" of a Depends field.
depends_minimum() {
  local name=$1 entry version
  local -a entries
  IFS=, read -r -a entries <<<"$2"
  for entry in "${entries[@]}"; do
    entry=${entry# }
    [[ $entry == "$name (>= "*")" ]] || continue
    version=${entry#"$name (>= "}
    echo "${version%)}"
    return
  done
}

# symbol_versions PROGRAM PREFIX: the versions of PREFIX (GLIBC_, GCC_, ...) that the
# program needs of its libraries, oldest first.
symbol_versions() {
  readelf -V --wide "$1" | grep -o "Name: $2[0-9][0-9.]*" | sed "s/^Name: $2//" | sort -uV
}

# deb_depends_cover DEB PROGRAM AMD64_PROGRAM AMD64_DEB: the Depends of a cross build's
# package, pinned since dpkg knows no libraries of that architecture here, ask for no
# older library than its program needs: libc6 and libgcc-s1 at least the newest GLIBC_
# and GCC_ symbol versions it uses, and libstdc++6 at least what dpkg-shlibdeps read off
# the amd64 program, which must use every GLIBCXX_ and CXXABI_ version this one does.
deb_depends_cover() {
  local deb=$1 program=$2 reference=$3 reference_deb=$4 depends pair library prefix needed
  local pinned extra
  depends=$(dpkg-deb -f "$deb" Depends)
  for pair in libc6:GLIBC_ libgcc-s1:GCC_; do
    library=${pair%%:*}
    prefix=${pair#*:}
    needed=$(symbol_versions "$program" "$prefix" | tail -n 1)
    pinned=$(depends_minimum "$library" "$depends")
    [ -n "$pinned" ] || fail "Depends names no least version of $library: $depends"
    dpkg --compare-versions "$pinned" ge "$needed" ||
      fail "Depends asks for $library $pinned, but the program uses $prefix$needed"
  done
  for prefix in GLIBCXX_ CXXABI_; do
    extra=$(grep -vxF -f <(symbol_versions "$reference" "$prefix") \
      <(symbol_versions "$program" "$prefix") || true)
    [ -z "$extra" ] ||
      fail "the program uses $prefix versions the amd64 program does not: ${extra//$'\n'/ }"
  done
  needed=$(depends_minimum libstdc++6 "$(dpkg-deb -f "$reference_deb" Depends)")
  pinned=$(depends_minimum libstdc++6 "$depends")
  if [ -z "$needed" ] || [ -z "$pinned" ] || ! dpkg --compare-versions "$pinned" ge "$needed"; then
    fail "Depends asks for libstdc++6 '$pinned', the amd64 package for '$needed'"
  fi
  echo "Depends: $depends (covers the symbol versions the program uses)"
}
