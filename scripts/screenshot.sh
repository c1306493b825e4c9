#!/usr/bin/env bash
# Makes docs/screenshot.png: the three windows on the simulator's scene,
# on a private Xvfb display. scripts/screenshot.sh [VIEW_KEY] (default c,
# the oblique view). scripts/screenshot.sh player makes docs/player.png:
# rangeview-play on a recording of the simulator, paused at frame 15.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
mode=viewer key=${1:-c}
if [ "$key" = player ]; then mode=player key=c; fi
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRANGEVIEW_DEVICE_ADDRESS=127.0.0.1 >/dev/null
cmake --build build -j"$(nproc)" --target rangeview rangesim rangeview-play rangeview-record

# Everything this script starts or makes is known here and undone on every
# way out; nothing else is touched.
work= xvfb= sim= viewer=
cleanup() {
  [ -n "$viewer" ] && { kill -INT "$viewer" 2>/dev/null || true; echo >&4 2>/dev/null || true; wait "$viewer" 2>/dev/null || true; }
  [ -n "$sim" ] && { kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; }
  [ -n "$xvfb" ] && { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work
mkfifo "$work/display" "$work/enter"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
read -r number <"$work/display"
export DISPLAY=:$number
build/rangesim --once >/dev/null &
sim=$!
sleep 0.3
if [ "$mode" = player ]; then
  build/rangeview-record --frames 30 --out "$work/rec.txt" >/dev/null
  wait "$sim"
  sim=
  build/rangeview-play "$work/rec.txt" --paused --first 15 <"$work/enter" >/dev/null 2>&1 &
  suffix=" - .*" gap=117 picture=docs/player.png
else
  build/rangeview <"$work/enter" >/dev/null 2>&1 &
  suffix= gap=92 picture=docs/screenshot.png
fi
viewer=$!
exec 4>"$work/enter"
window() {
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1$suffix\$" 2>/dev/null | head -n1) && [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  echo "no window $1" >&2
  exit 1
}
original=$(window "Original image")
undistorted=$(window "Undistorted image")
cloud=$(window "Point Cloud")
xdotool windowmove --sync "$original" 0 0
xdotool windowmove --sync "$undistorted" 0 "$gap"
xdotool windowmove --sync "$cloud" 20 $((gap + 92))
xdotool windowfocus --sync "$cloud" key "$key"
sleep 2
import -window root -crop 960x$((gap + 460))+0+0 +repage "$picture"
echo "wrote $picture"
