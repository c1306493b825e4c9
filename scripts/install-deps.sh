#!/usr/bin/env bash
# Installs the Debian packages the project needs, skipping those already
# there: scripts/install-deps.sh [build|test|package|windows] (default test). "build"
# is enough to build and run the viewer and the simulator; "test" adds what
# the tests, benchmarks and tools use; "windows" is the cross toolchain and
# wine for scripts/windows.sh; "package" what scripts/package.sh needs.
set -euo pipefail
shopt -s inherit_errexit
case "${1:-test}" in
  package)
    packages=(cmake g++ make pkg-config libopencv-dev freeglut3-dev libglu1-mesa-dev libx11-dev python3
              libblosc-dev nlohmann-json3-dev qtbase5-dev
              dpkg-dev lintian help2man desktop-file-utils git pybind11-dev python3-numpy) ;;
  build|test)
    packages=(cmake g++ make pkg-config libopencv-dev freeglut3-dev libglu1-mesa-dev libx11-dev
              libblosc-dev nlohmann-json3-dev qtbase5-dev)
    if [ "${1:-test}" = test ]; then
      packages+=(googletest libgtest-dev libbenchmark-dev xvfb xdotool imagemagick x11-utils
                 python3 python3-xlib python3-open3d clang libclang-rt-14-dev chromium
                 dpkg-dev lintian help2man desktop-file-utils git pybind11-dev python3-pybind11 python3-numpy
                 python3-pytest python3-matplotlib python3-mypy python3-dask python3-distributed python3-cryptography
                 python3-zarr python3-xarray python3-psycopg2 postgresql)
    fi ;;
  windows)
    packages=(mingw-w64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 cmake ninja-build
              googletest xvfb xdotool zip unzip dpkg-dev imagemagick x11-utils python3 python3-xlib) ;;
  *) echo "usage: scripts/install-deps.sh [build|test|package|windows]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
