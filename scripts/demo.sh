#!/usr/bin/env bash
# Builds the viewer and runs it against the bundled sensor simulator.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: run this from a desktop session, or under Xvfb with: xvfb-run -a scripts/demo.sh" >&2
  exit 1
fi
scripts/install-deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRANGEVIEW_DEVICE_ADDRESS=127.0.0.1 >/dev/null
cmake --build build -j"$(nproc)" --target rangeview rangesim
# Qt wants a private runtime folder; a session without one gets its own.
runtime=
sim=
# The simulator ends with the demo; its status (killed) is not the demo's.
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  if [ -n "$runtime" ]; then rm -rf "$runtime"; fi
}
trap cleanup EXIT
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime=$(mktemp -d)
  export XDG_RUNTIME_DIR=$runtime
fi
build/rangesim "$@" &
sim=$!
sleep 0.3
build/rangeview
