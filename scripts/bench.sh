#!/usr/bin/env bash
# Builds and runs the benchmarks; the window benchmarks run on a private Xvfb.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRANGEVIEW_DEVICE_ADDRESS=127.0.0.1 >/dev/null
cmake --build build -j"$(nproc)" --target rangeview_bench
scratch=()
trap 'rm -rf "${scratch[@]}"' EXIT
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  scratch+=("$XDG_RUNTIME_DIR")
  export XDG_RUNTIME_DIR
fi
xvfb-run -a -s "-screen 0 1600x1200x24" build/rangeview_bench --benchmark_color=false "$@"
cmake --build build -j"$(nproc)" --target rangeview-export
echo
echo "== rangeview-export =="
python3 bench/export_bench.py build
echo
echo "== the idle viewer =="
cmake --build build -j"$(nproc)" --target rangeview rangesim
xvfb-run -a -s "-screen 0 1600x1200x24" python3 bench/idle_wakeups.py build
echo
echo "== lag behind a paced sensor =="
python3 bench/live_lag.py --runs 5 build/rangeview
echo
echo "== the Python module =="
cmake --build build -j"$(nproc)" --target rangeview_python read_record
/usr/bin/python3 bench/python_bench.py build
echo
echo "== the fleet on Dask =="
cmake --build build -j"$(nproc)" --target rangeview_python rangeview-report
/usr/bin/python3 bench/fleet_bench.py build
echo
echo "== the fleet over many recordings, and reruns with a cache =="
/usr/bin/python3 bench/fleet_scale_bench.py build
echo
echo "== the Python module's live links =="
cmake --build build -j"$(nproc)" --target rangeview_python rangesim rangeview-record
/usr/bin/python3 bench/python_link_bench.py build
echo
echo "== Zarr stores against text =="
cmake --build build -j"$(nproc)" --target rangeview_python rangesim rangeview-record rangeview-convert
/usr/bin/python3 bench/store_bench.py build
echo
echo "== rangeview-report and the fleet on stores against text =="
/usr/bin/python3 bench/store_tools_bench.py build
echo
echo "== the player asked for 1000 frames/s =="
cmake --build build -j"$(nproc)" --target rangeview-play
xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" python3 bench/player_rate_bench.py build
echo
echo "== the player on a one-hour store =="
cmake --build build -j"$(nproc)" --target rangeview-play rangesim rangeview-record make_long_store
long=$(mktemp -d)
scratch+=("$long")
build/rangesim --port 50697 --fps 200 --noise 4 >/dev/null 2>&1 &
sim=$!
build/rangeview-record --port 50697 --frames 240 --out "$long/seed.txt" >/dev/null
kill "$sim"
build/make_long_store "$long/seed.txt" "$long/hour.zarr" 216000 60 >/dev/null
# -noreset: a server that resets as its last client leaves refuses the next for a moment.
xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" python3 bench/player_store_bench.py build "$long/hour.zarr"
rm -rf "$long"
echo
echo "== recording a store against text: what the receiver pays, and the link's times =="
cmake --build build -j"$(nproc)" --target rangeview_python rangeview-record sink_put_bench store_sync_bench
disk=$(mktemp -d -p "$PWD")
scratch+=("$disk")
build/sink_put_bench "$disk" 1000
build/store_sync_bench "$disk" 2048
/usr/bin/python3 bench/store_lag.py build --seconds 5 --runs 3
