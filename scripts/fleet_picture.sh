#!/usr/bin/env bash
# Makes docs/fleet.png: fleet.html of eight recordings of the simulator,
# with noise and dropouts of their own (two units beyond the limits), as
# headless Chromium shows it.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRANGEVIEW_DEVICE_ADDRESS=127.0.0.1 >/dev/null
cmake --build build -j"$(nproc)" --target rangesim rangeview-record rangeview_python
work=$(mktemp -d)
sim=
cleanup() {
  [ -n "$sim" ] && { kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/units"
unit=0
# noise (sensor unit) and dropout share of each unit
for settings in "3.0 0.05" "3.4 0.06" "2.8 0.04" "6.5 0.05" "3.1 0.05" "3.3 0.22" "2.9 0.05" "3.2 0.07"; do
  unit=$((unit + 1))
  read -r noise dropout <<<"$settings"
  port=$((50700 + unit))
  build/rangesim --once --port "$port" --fps 250 --static --noise "$noise" --dropout "$dropout" >/dev/null &
  sim=$!
  sleep 0.3
  build/rangeview-record --port "$port" --frames 60 --out "$work/units/unit-$unit.txt" >/dev/null
  wait "$sim"
  sim=
done
# From the recordings' folder, so the page names them as a user would.
(cd "$work" && PYTHONPATH=$OLDPWD/build/python /usr/bin/python3 "$OLDPWD/build/rangeview-fleet" units --out fleet \
  --workers 2 --max-median-noise 5 --min-fill 0.85) || true
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1140,1500 \
  --screenshot="$work/fleet.png" "file://$work/fleet/fleet.html" >/dev/null 2>&1
convert "$work/fleet.png" -strip docs/fleet.png
echo "docs/fleet.png"
