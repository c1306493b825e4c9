#!/usr/bin/env bash
# Builds the Debian package of rangeview, rangesim and rangeview-export and
# prints its path: scripts/package.sh. With "test", also installs it into a
# scratch root and runs the installed exporter there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build >/dev/null
command -v dpkg-shlibdeps >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dpkg-dev >/dev/null
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRANGEVIEW_DEVICE_ADDRESS=127.0.0.1 >/dev/null
cmake --build build -j"$(nproc)" --target rangeview rangesim rangeview-export rangeview-record rangeview-report >/dev/null
(cd build && cpack -G DEB 2>&1 | grep -v '^CPack' || true)
deb=$(ls build/rangeview_*.deb | head -n 1)
if [ "${1:-}" != test ]; then
  echo "$deb"
  exit 0
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb --field "$deb" Depends | grep -q libopencv || { echo "package: no OpenCV in Depends"; exit 1; }
dpkg -x "$deb" "$scratch/root"
for program in rangeview rangesim rangeview-export rangeview-record rangeview-report; do
  [ -x "$scratch/root/usr/bin/$program" ] || { echo "package: no /usr/bin/$program"; exit 1; }
done
"$scratch/root/usr/bin/rangeview-export" --version
# One frame of zeros, exported by the installed program.
{
  printf 'Distance:\r\n'; for _ in $(seq 24); do printf '0 %.0s' $(seq 320); printf '\r\n'; done
  printf 'Amp:\r\n'; for _ in $(seq 24); do printf '7 %.0s' $(seq 320); printf '\r\n'; done
  printf 'Rawdist:\r\n'; for _ in $(seq 24); do printf '0 %.0s' $(seq 320); printf '\r\n'; done
} >"$scratch/one.txt"
"$scratch/root/usr/bin/rangeview-export" "$scratch/one.txt" --out "$scratch/out" --csv
[ "$(wc -l <"$scratch/out/frame_000001.csv")" -eq 7681 ] || { echo "package: the export is wrong"; exit 1; }
echo "package: $deb installs and runs ($(dpkg-deb --field "$deb" Depends | tr -d '\n' | cut -c1-60)...)"
