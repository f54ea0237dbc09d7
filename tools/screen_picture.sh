#!/usr/bin/env bash
# Makes the README's picture of the screen: a real run of the release build on the
# sample user log of 1,000 users in an 80x25 tmux window, its final screen captured with
# its colours and drawn as a PNG by tools/ansi_to_png.py: all 25 rows, at twice the size,
# in a margin. Needs tmux, python3-pil and fonts-dejavu-core, and names those that are
# missing.
#
#   tools/screen_picture.sh [OUT.png]      (default docs/screen.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screen.png}

need=()
command -v tmux >/dev/null || need+=(tmux)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
[ -e "$font" ] || need+=(fonts-dejavu-core)
if [ ${#need[@]} -gt 0 ]; then
  echo "screen_picture: missing ${need[*]} (sudo apt install ${need[*]})" >&2
  exit 1
fi

cmake --preset release
cmake --build --preset release --target veltrona make_userlog

work=$(mktemp -d)
socket=veltrona-picture-$$
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/host"
build/release/make_userlog "$work/host/USERLOG.BBS" 1000
program=$PWD/build/release/veltrona
# The window says on a tmux channel when the run has ended, and then keeps its screen.
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 \
  "env TERM=xterm-256color LC_ALL=C.UTF-8 sh -c 'cd \"$work/host\" && \"$program\"; tmux -L $socket wait-for -S ended; exec sleep 100000'"
tmux -L "$socket" wait-for ended
tmux -L "$socket" capture-pane -e -p -N -t 0 >"$work/screen.ansi"
cursor=$(tmux -L "$socket" display -p -t 0 '#{cursor_x},#{cursor_y}')
mkdir -p "$(dirname "$out")"
/usr/bin/python3 tools/ansi_to_png.py "$work/screen.ansi" "$out" --cursor "$cursor" --font "$font"
echo "screen_picture: $out"
