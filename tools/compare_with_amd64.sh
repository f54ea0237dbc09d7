# Sourced by the package checks of the other platforms, with `fail` defined by the caller
# and the working directory at the top of the source tree, where build/release holds the
# amd64 build.

# compare_with_amd64 NAME WORK COMMAND...: COMMAND, the packaged program as it runs here,
# on a sample log as a batch job runs it, must leave the amd64 build's screen and report
# on the same log byte for byte, and must give exit code 2 where there is no user log.
compare_with_amd64() {
  local name=$1 work=$2 status
  shift 2
  mkdir "$work/$name" "$work/amd64" "$work/empty"
  build/release/make_userlog "$work/$name/USERLOG.BBS" 1000
  cp "$work/$name/USERLOG.BBS" "$work/amd64/USERLOG.BBS"
  status=0
  (cd "$work/$name" && "$@" </dev/null >"$work/screen.$name" 2>"$work/errors.$name") ||
    status=$?
  cat "$work/screen.$name"
  [ "$status" -eq 0 ] ||
    fail "the packaged program ended with status $status: $(cat "$work/errors.$name")"
  [ ! -s "$work/errors.$name" ] ||
    fail "the packaged program wrote to standard error: $(cat "$work/errors.$name")"
  (cd "$work/amd64" && "$OLDPWD/build/release/veltrona" </dev/null >"$work/screen.amd64")
  # Windows ends the screen's lines with CR LF.
  case $name in
    windows*) sed 's/$/\r/' "$work/screen.amd64" >"$work/screen.expected" ;;
    *) cp "$work/screen.amd64" "$work/screen.expected" ;;
  esac
  cmp "$work/screen.$name" "$work/screen.expected" || fail "the screen differs from the amd64 build's"
  cmp "$work/$name/VELTRONA.TXT" "$work/amd64/VELTRONA.TXT" ||
    fail "the report differs from the amd64 build's"
  cmp "$work/$name/USERLOG.BBS" "$work/amd64/USERLOG.BBS" || fail "the user log was changed"

  status=0
  (cd "$work/empty" && "$@" </dev/null >/dev/null 2>&1) || status=$?
  [ "$status" -eq 2 ] || fail "a missing user log gave status $status, not 2"
}
