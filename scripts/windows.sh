#!/usr/bin/env bash
# The Windows build, cross-compiled here with MinGW-w64 and tested under wine.
#   scripts/windows.sh deps      install the toolchain, cross-build the libraries (cached)
#   scripts/windows.sh build     cross-compile the programs and the unit tests
#   scripts/windows.sh test      unit tests and end-to-end scenarios under wine, and
#                                the zip in a fresh wine prefix ("test package": that alone)
#   scripts/windows.sh package   a zip of the programs, ready to unpack and run
# RANGEVIEW_DEVICE_ADDRESS=<address> scripts/windows.sh package builds for a
# real sensor (in build-windows-<address>/; it is never run here).
set -euo pipefail
shopt -s inherit_errexit
# The files made here get the same modes whoever builds.
umask 022
cd "$(dirname "$0")/.."
root=$(pwd)

triple=x86_64-w64-mingw32
opencv_version=4.6.0+dfsg-12
freeglut_version=3.4.0-1
# The store libraries, added to a cache of the libraries above by a step of
# their own (a marker names what they were built from).
blosc_version=1.21.3+ds-1
lz4_version=1.9.4-1
json_version=3.11.2-2
stores_recipe=3
# libpng: the revision Debian has now (security updates replace the older
# ones in the archive); a cache keeps the one it was built with, in its name.
libpng_version=${RANGEVIEW_LIBPNG_VERSION:-}
gtest_source=/usr/src/googletest
# Bumped whenever the way the libraries are built changes, so the cache is
# rebuilt: 2 links zlib statically and maps the build folders away; 4 leaves
# OpenCV's build information and its data search paths (folders, host,
# time) out of the programs.
recipe=4

log() { printf 'windows.sh: %s\n' "$*" >&2; }

# -ffile-prefix-map=FROM=TO as one word for the shell that runs the compiler
# (a folder may hold spaces or any other letter): every byte but the plain
# ones escaped. Quotes would not do: CMake strips a value's outer quotes.
prefix_map() { printf '%s' "-ffile-prefix-map=$1=$2" | LC_ALL=C sed 's/[^A-Za-z0-9_./=+,:@%-]/\\&/g'; }

# toolchain_tag LIBPNG_VERSION: what the cached libraries were built from.
toolchain_tag() {
  local gcc
  gcc=$($triple-g++-posix -dumpfullversion)
  printf 'r%s-opencv%s-freeglut%s-libpng%s-gtest%s-gcc%s' "$recipe" "$opencv_version" "$freeglut_version" \
    "$1" "$(dpkg-query -W -f='${Version}' googletest)" "$gcc" | tr '+~:' '___'
}

cache_root() { echo "${RANGEVIEW_WINDOWS_CACHE:-$HOME/.cache/rangeview}"; }
prefix_dir() { echo "$(cache_root)/windows-$(toolchain_tag "$libpng_version")"; }

# The libpng revision to build with: the one of a complete cache of this
# recipe and toolchain, or else the newest Debian has now.
choose_libpng() {
  [ -z "$libpng_version" ] || return 0
  local dir
  for dir in "$(cache_root)"/windows-$(toolchain_tag '*'); do
    if [ -f "$dir/.complete" ] && [ -f "$dir/.libpng-version" ]; then
      libpng_version=$(cat "$dir/.libpng-version")
      return 0
    fi
  done
  "$root/scripts/install-deps.sh" windows >/dev/null
  local work candidate
  work=$(mktemp -d "${TMPDIR:-/tmp}/rangeview-libpng.XXXXXX")
  apt_sources "$work"
  # The newest revision listed whose sources can be fetched: a mirror may
  # list a security update before it serves its files.
  for candidate in $(apt-cache "${apt_options[@]}" showsrc libpng1.6 | sed -n 's/^Version: //p' | sort -rV); do
    if (cd "$work" && apt-get "${apt_options[@]}" source --download-only "libpng1.6=$candidate" >/dev/null 2>&1); then
      libpng_version=$candidate
      break
    fi
    log "libpng $candidate is listed but its sources cannot be fetched; trying the one before"
  done
  rm -rf "$work"
  [ -n "$libpng_version" ] || { log "no libpng1.6 sources can be fetched"; exit 1; }
  log "libpng $libpng_version, as Debian has it now"
}

# Debian's source packages through a private apt set-up: the machine's own
# sources and lists stay as they are.
# apt_sources WORK: a private apt set-up in WORK listing the source
# packages (apt_options), the machine's own sources and lists untouched.
apt_sources() {
  local apt_dir=$1/apt
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"
  local system_sources
  system_sources=$(ls /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 || true)
  if [ -n "$system_sources" ]; then
    sed 's/^Types:.*/Types: deb-src/' "$system_sources" >"$apt_dir/sources.list.d/src.sources"
  else
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$apt_dir/sources.list.d/src.list"
  fi
  apt_options=(-o APT::Sandbox::User=root -o Dir::Etc::SourceList=/dev/null
               -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d" -o "Dir::State::Lists=$apt_dir/lists")
  apt-get "${apt_options[@]}" update -qq
}

fetch_sources() {
  local work=$1; shift
  apt_sources "$work"
  (cd "$work" && apt-get "${apt_options[@]}" source --download-only "$@" >"$work/fetch.log" 2>&1) ||
    { cat "$work/fetch.log" >&2; log "could not fetch the sources of $*"; exit 1; }
}

build_deps() {
  "$root/scripts/install-deps.sh" windows
  local prefix
  prefix=$(prefix_dir)
  if [ -f "$prefix/.complete" ]; then
    log "libraries cached in $prefix"
    build_store_deps "$prefix"
    return
  fi
  # Libraries of earlier versions or recipes are of no further use.
  find "$(dirname "$prefix")" -maxdepth 1 -name 'windows-*' ! -path "$prefix" -exec rm -rf {} + 2>/dev/null || true
  trap 'rm -rf "${deps_work:-}"' EXIT
  deps_work=$(mktemp -d "${TMPDIR:-/tmp}/rangeview-windows-deps.XXXXXX")
  local work=$deps_work
  rm -rf "$prefix"
  mkdir -p "$prefix"
  # The random work folder is mapped to a fixed name, so the programs carry
  # the same bytes wherever the libraries were built; zlib is the static one
  # (Windows has no zlib1.dll).
  local mapped
  mapped=$(prefix_map "$work" /rangeview-deps)
  local toolchain=(--no-warn-unused-cli -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
                   -DRANGEVIEW_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
                   -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF
                   -DCMAKE_C_FLAGS="$mapped" -DCMAKE_CXX_FLAGS="$mapped"
                   -DZLIB_LIBRARY="/usr/$triple/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$triple/include")
  local jobs
  jobs=$(nproc)

  log "fetching Debian's sources of opencv $opencv_version, freeglut $freeglut_version, libpng $libpng_version"
  fetch_sources "$work" "opencv=$opencv_version" "freeglut=$freeglut_version" "libpng1.6=$libpng_version"
  tar xf "$work"/opencv_*.orig.tar.xz -C "$work"
  tar xf "$work"/freeglut_*.orig.tar.gz -C "$work"
  tar xf "$work"/libpng1.6_*.orig.tar.* -C "$work"

  log "building libpng"
  cmake -S "$work"/libpng-1.6.* -B "$work/build-libpng" "${toolchain[@]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF >/dev/null
  cmake --build "$work/build-libpng" -j"$jobs" --target install >/dev/null

  log "building freeglut"
  cmake -S "$work"/freeglut-3.4.0 -B "$work/build-freeglut" "${toolchain[@]}" \
    -DFREEGLUT_BUILD_SHARED_LIBS=OFF -DFREEGLUT_BUILD_STATIC_LIBS=ON -DFREEGLUT_BUILD_DEMOS=OFF >/dev/null
  cmake --build "$work/build-freeglut" -j"$jobs" --target install >/dev/null

  log "building GoogleTest"
  cmake -S "$gtest_source" -B "$work/build-gtest" "${toolchain[@]}" -DINSTALL_GTEST=ON -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$work/build-gtest" -j"$jobs" --target install >/dev/null

  log "building OpenCV (core, imgproc, imgcodecs, calib3d, highgui with the Win32 backend)"
  local png_lib
  png_lib=$(ls "$prefix"/lib/libpng16*.a | head -n 1)
  cmake -S "$work"/opencv-4.6.0 -B "$work/build-opencv" "${toolchain[@]}" \
    -DBUILD_LIST=core,imgproc,imgcodecs,highgui,calib3d,features2d,flann \
    -DCPU_BASELINE=SSE2 -DCPU_BASELINE_DISABLE=SSE3 \
    -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_opencv_apps=OFF -DBUILD_DOCS=OFF \
    -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF -DBUILD_opencv_python2=OFF -DBUILD_WITH_STATIC_CRT=OFF \
    -DBUILD_ZLIB=OFF -DBUILD_PNG=OFF -DWITH_PNG=ON -DPNG_LIBRARY="$png_lib" \
    -DPNG_PNG_INCLUDE_DIR="$prefix/include" \
    -DWITH_WIN32UI=ON -DWITH_QT=OFF -DWITH_GTK=OFF -DWITH_OPENGL=OFF -DWITH_OPENCL=OFF -DWITH_IPP=OFF \
    -DWITH_ITT=OFF -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF -DWITH_PROTOBUF=OFF -DWITH_ADE=OFF -DWITH_JPEG=OFF \
    -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF \
    -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF \
    -DWITH_FFMPEG=OFF -DWITH_DSHOW=OFF -DWITH_MSMF=OFF -DWITH_VTK=OFF -DWITH_1394=OFF -DWITH_GSTREAMER=OFF \
    -DWITH_OPENMP=OFF -DWITH_TBB=OFF -DWITH_VA=OFF -DWITH_VA_INTEL=OFF -DWITH_DIRECTX=OFF -DWITH_QUIRC=OFF \
    -DOPENCV_GENERATE_PKGCONFIG=OFF -DINSTALL_CREATE_DISTRIB=OFF >"$work/opencv-configure.log" 2>&1 ||
    { tail -n 40 "$work/opencv-configure.log"; exit 1; }
  # OpenCV links a text of its build (the folders, the Python and the host
  # it was built with, a time stamp) into every program; a line instead. Its
  # search paths for sample data name the work folder and the cache: mapped
  # as the compiler maps the sources.
  sed -i -e "s|$work|/rangeview-deps|g" -e "s|$prefix|/rangeview-deps/prefix|g" \
    "$work/build-opencv/opencv_data_config.hpp"
  printf '"%s\\n"\n' "OpenCV 4.6.0 ($opencv_version), built for rangeview; build information left out" \
    >"$work/build-opencv/modules/core/version_string.inc"
  cmake --build "$work/build-opencv" -j"$jobs" --target install >"$work/opencv-build.log" 2>&1 ||
    { tail -n 40 "$work/opencv-build.log"; exit 1; }

  # Licence texts of everything the zip bundles.
  mkdir -p "$prefix/licences"
  cp "$work"/opencv-4.6.0/LICENSE "$prefix/licences/OpenCV.txt"
  cp "$work"/freeglut-3.4.0/COPYING "$prefix/licences/freeglut.txt"
  cp "$work"/libpng-1.6.*/LICENSE "$prefix/licences/libpng.txt"
  cp /usr/share/doc/libz-mingw-w64-dev/copyright "$prefix/licences/zlib.txt"
  echo "$libpng_version" >"$prefix/.libpng-version"
  touch "$prefix/.complete"
  log "libraries installed in $prefix"
  build_store_deps "$prefix"
}

# build_store_deps PREFIX: c-blosc over LZ4 and zlib, and nlohmann-json, for
# the Zarr stores, from Debian's sources into PREFIX (once per versions).
build_store_deps() {
  local prefix=$1
  local marker
  marker="$prefix/.stores-$(printf 'r%s-blosc%s-lz4%s-json%s' "$stores_recipe" "$blosc_version" "$lz4_version" \
    "$json_version" | tr '+~:' '___')"
  [ -f "$marker" ] && return
  rm -f "$prefix"/.stores-*
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/rangeview-windows-stores.XXXXXX")
  local mapped
  mapped=$(prefix_map "$work" /rangeview-deps)
  local toolchain=(--no-warn-unused-cli -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
                   -DRANGEVIEW_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
                   -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DCMAKE_CXX_FLAGS="$mapped"
                   -DZLIB_LIBRARY="/usr/$triple/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$triple/include")
  log "fetching Debian's sources of c-blosc $blosc_version, lz4 $lz4_version, nlohmann-json3 $json_version"
  fetch_sources "$work" "c-blosc=$blosc_version" "lz4=$lz4_version" "nlohmann-json3=$json_version"
  tar xf "$work"/c-blosc_*.orig.tar.* -C "$work"
  tar xf "$work"/lz4_*.orig.tar.* -C "$work"
  tar xf "$work"/nlohmann-json3_*.orig.tar.* -C "$work"
  log "building LZ4, c-blosc and nlohmann-json"
  cmake -S "$work"/lz4-*/build/cmake -B "$work/build-lz4" "${toolchain[@]}" -DCMAKE_C_FLAGS="$mapped" \
    -DLZ4_BUILD_CLI=OFF -DLZ4_BUILD_LEGACY_LZ4C=OFF >/dev/null
  cmake --build "$work/build-lz4" --target install >/dev/null
  # -mxsave: GCC's _xgetbv, which c-blosc calls only where the processor has it.
  # c-blosc brings its own Windows threads under the pthread names, which
  # the programs' winpthreads has too: its names are made its own.
  local renamed='' name
  for name in pthread_create pthread_cond_init pthread_cond_destroy pthread_cond_wait pthread_cond_signal \
              pthread_cond_broadcast; do
    renamed+=" -D$name=blosc_internal_$name"
  done
  cmake -S "$work"/c-blosc-* -B "$work/build-blosc" "${toolchain[@]}" -DCMAKE_C_FLAGS="$mapped -mxsave$renamed" \
    -DBUILD_SHARED=OFF -DBUILD_STATIC=ON -DBUILD_TESTS=OFF -DBUILD_BENCHMARKS=OFF -DBUILD_FUZZERS=OFF \
    -DPREFER_EXTERNAL_LZ4=ON -DLZ4_INCLUDE_DIR="$prefix/include" -DLZ4_LIBRARY="$prefix/lib/liblz4.a" \
    -DPREFER_EXTERNAL_ZLIB=ON -DDEACTIVATE_ZSTD=ON -DDEACTIVATE_SNAPPY=ON >/dev/null
  cmake --build "$work/build-blosc" --target install >"$work/blosc-build.log" 2>&1 ||
    { tail -n 40 "$work/blosc-build.log"; exit 1; }
  cmake -S "$work"/json-* -B "$work/build-json" "${toolchain[@]}" -DJSON_BuildTests=OFF -DJSON_Install=ON >/dev/null
  cmake --build "$work/build-json" --target install >/dev/null
  mkdir -p "$prefix/licences"
  cp "$work"/c-blosc-*/LICENSES/BLOSC.txt "$prefix/licences/c-blosc.txt"
  cp "$work"/c-blosc-*/LICENSES/BITSHUFFLE.txt "$prefix/licences/c-blosc-bitshuffle.txt"
  cp "$work"/lz4-*/lib/LICENSE "$prefix/licences/lz4.txt"
  cp "$work"/json-*/LICENSE.MIT "$prefix/licences/nlohmann-json.txt"
  rm -rf "$work"
  touch "$marker"
  log "store libraries installed in $prefix"
}

address=${RANGEVIEW_DEVICE_ADDRESS:-127.0.0.1}
if [ "$address" = 127.0.0.1 ]; then build_dir=$root/build-windows; else build_dir=$root/build-windows-$address; fi

# build [SOURCE BUILD]: the programs and the unit tests, by default of this
# checkout in $build_dir. No folder's name and no time stamp reaches the
# programs, so every build of one commit gives the same bytes.
build() {
  local source=${1:-$root} build=${2:-$build_dir}
  shift $(($# < 2 ? $# : 2))
  build_deps
  local prefix mapped
  prefix=$(prefix_dir)
  # A build folder configured against other libraries would keep finding
  # them through its cache.
  if [ "$(cat "$build/.libraries" 2>/dev/null)" != "$prefix" ]; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
    mkdir -p "$build"
    echo "$prefix" >"$build/.libraries"
  fi
  mapped="$(prefix_map "$source" .) $(prefix_map "$build" build) $(prefix_map "$prefix" /rangeview-deps)"
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
    -DRANGEVIEW_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$mapped" -DCMAKE_EXE_LINKER_FLAGS="-Wl,--no-insert-timestamp" \
    -DRANGEVIEW_DEVICE_ADDRESS="$address" -DRANGEVIEW_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" "$@"
}

# DLLs that every Windows 10 has in System32; a program that imports any
# other would not start on a bare Windows (wine brings more, and hides it).
system_dlls=(KERNEL32.dll USER32.dll GDI32.dll ADVAPI32.dll SHELL32.dll ole32.dll OLEAUT32.dll COMDLG32.dll
             COMCTL32.dll WS2_32.dll msvcrt.dll OPENGL32.dll GLU32.dll WINMM.dll SHLWAPI.dll)

# check_imports EXE...: each program imports only those.
check_imports() {
  local program dll status=0
  for program in "$@"; do
    while read -r dll; do
      # Not a pipe into grep -q: with pipefail its early exit fails the printf.
      if [[ " ${system_dlls[*],,} " != *" ${dll,,} "* ]]; then
        echo "FAIL: $(basename "$program") imports $dll, which Windows does not ship"
        status=1
      fi
    done < <($triple-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p')
  done
  return $status
}

# A wine prefix of the tests' own, made once per wine version.
prepare_wine() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX=${RANGEVIEW_WINEPREFIX:-${RANGEVIEW_WINDOWS_CACHE:-$HOME/.cache/rangeview}/wine-$(wine --version | tr ' ' '_')}
  if [ ! -f "$WINEPREFIX/.ready" ]; then
    log "making the wine prefix $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.ready"
  fi
}

run_tests() {
  local dir=$1 status=0 scenario
  export RANGEVIEW_WINDOWS_BUILD=$dir RANGEVIEW_BUILD=$root/build PYTHONDONTWRITEBYTECODE=1
  shift
  for scenario in "$@"; do
    if timeout 300 /usr/bin/python3 "$root/tests/e2e/test_windows.py" "$scenario"; then :; else
      echo "FAIL: windows.$scenario"
      status=1
    fi
  done
  return $status
}

test_windows() {
  if [ "${2:-}" = package ]; then prepare_wine; test_package; return; fi
  build
  # The simulator and the probes are the Linux ones.
  cmake -S "$root" -B "$root/build" -DRANGEVIEW_DEVICE_ADDRESS=127.0.0.1 >/dev/null
  cmake --build "$root/build" -j"$(nproc)" --target rangesim frame_probe >/dev/null
  prepare_wine
  # One wine server for every run below: one that ends between two runs
  # (3 s after its last client) can cut off a client just connecting.
  wineserver -p
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
  local status=0 passed=0 failed=0 program
  echo "== Windows unit tests under wine =="
  for program in rangeview_unit_tests redraw_guard_test; do
    if xvfb-run -a wine "$build_dir/$program.exe" --gtest_brief=1; then passed=$((passed + 1)); else
      failed=$((failed + 1)); status=1
    fi
  done
  echo "== Windows end-to-end scenarios under wine =="
  local scenarios=(no_sensor quit_key_in_original_window quit_key_in_undistorted_window
                   quit_key_in_point_cloud_window interrupt silent_sensor_times_out_with_winsock_code
                   sensor_closes_mid_frame recording_has_a_unicode_name_and_exact_blocks
                   recorder_says_why_and_names_its_file_in_utf8 player_opens_steps_picks_and_quits
                   player_compares_two_recordings_one_with_the_default_name
                   recorder_writes_a_store_as_on_linux store_is_read_by_the_player_exporter_and_report
                   rig_player_plays_a_store_and_two_live_stand_ins)
  for scenario in "${scenarios[@]}"; do
    if run_tests "$build_dir" "$scenario"; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
  done
  echo "== the programs import only DLLs that come with Windows =="
  local exes=()
  for program in "${programs[@]}"; do exes+=("$build_dir/$program.exe"); done
  if check_imports "${exes[@]}"; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
  echo "== the zip, unpacked alone, in a fresh wine prefix =="
  # Each in a shell of its own, where a failing step stops it (a function
  # called as an if's condition would run on past failures).
  if "$root/scripts/windows.sh" check-zip; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
  echo "== the zip built again from a copy in another folder =="
  if "$root/scripts/windows.sh" check-reproducible; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
  wineserver -k 2>/dev/null || true
  echo "windows: $passed passed, $failed failed"
  return $status
}

programs=(rangeview rangeview-play rangesim rangeview-export rangeview-record rangeview-report rangeview-convert)

# package [SOURCE BUILD]: a zip of the programs, ready to unpack and run;
# prints its path. Its entries are dated at the commit and listed in order.
package() {
  local source=${1:-$root} build=${2:-$build_dir}
  build "$source" "$build" --target "${programs[@]}" >/dev/null
  local version staging zip epoch program
  version=$(cat "$build/version.txt")
  epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null || date +%s)
  local name=rangeview-$version-windows-x64
  [ "$address" = 127.0.0.1 ] || name=rangeview-$address-$version-windows-x64
  zip=$build/$name.zip
  staging=$(mktemp -d "${TMPDIR:-/tmp}/rangeview-package.XXXXXX")
  trap 'rm -rf "$staging"' RETURN
  local top=$staging/$name
  mkdir -p "$top/licences"
  for program in "${programs[@]}"; do
    [ -f "$build/$program.exe" ] || { log "no $program.exe in $build: the build failed"; return 1; }
    SOURCE_DATE_EPOCH=$epoch $triple-strip -o "$top/$program.exe" "$build/$program.exe"
  done
  cp "$source/LICENSE" "$top/LICENSE.txt"
  cp "$(prefix_dir)"/licences/* "$top/licences/"
  # The GCC runtime and the MinGW-w64 runtime (winpthreads) are linked in.
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$top/licences/gcc-runtime.txt"
  cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$top/licences/mingw-w64-runtime.txt"
  # The guides in Windows' words and line ends.
  local text
  for text in README-windows.txt GUIDE.txt; do
    sed -e "s/@VERSION@/$version/g" -e "s/@ADDRESS@/$address/g" "$source/packaging/windows/$text" |
      sed 's/$/\r/' >"$top/$text"
  done
  # The same modes and dates whoever built it, under whatever umask.
  chmod -R u=rwX,go=rX "$top"
  find "$top" -exec touch --no-dereference --date="@$epoch" {} +
  rm -f "$build"/*.zip
  (cd "$staging" && find "$name" | LC_ALL=C sort | TZ=UTC zip -qX "$zip" -@)
  echo "$zip"
}

# The zip unpacked into an empty folder and run from there, in a wine
# prefix that has never seen anything else.
test_package() {
  local zip scratch
  zip=$(package | tail -n 1)
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/rangeview-unpacked.XXXXXX")
  (
    trap 'WINEPREFIX=$scratch/prefix wineserver -k 2>/dev/null; rm -rf "$scratch"' EXIT
    unzip -q "$zip" -d "$scratch"
    export WINEPREFIX=$scratch/prefix
    wineboot -i >/dev/null 2>&1
    wineserver -w
    run_tests "$(ls -d "$scratch"/rangeview-*-windows-x64)" quit_key_in_original_window
  )
}

# The same commit built in another folder gives the same zip, byte for byte.
test_reproducible() {
  if ! git -C "$root" diff --quiet HEAD 2>/dev/null; then
    echo "uncommitted changes: reproducibility not checked"
    return 0
  fi
  local scratch copy first second
  # A folder with a space and non-ASCII letters, the copy made under umask 027.
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/rangeview-again.XXXXXX")
  copy="$scratch/Über Straße 測定 dir"
  (umask 027 && mkdir -p "$copy" && git clone -q "$root" "$copy/source")
  first=$(package | tail -n 1)
  second=$(package "$copy/source" "$copy/build" | tail -n 1)
  if cmp "$first" "$second"; then
    echo "$(basename "$first"): the same bytes from $copy/build (cloned under umask 027)"
    rm -rf "$scratch"
  else
    echo "FAIL: two builds of one commit differ: $first and $second"
    rm -rf "$scratch"
    return 1
  fi
}

case "${1:-}" in deps | build | test | package | check-zip | check-reproducible) choose_libpng ;; esac
case "${1:-}" in
  deps) build_deps ;;
  build) build ;;
  test) test_windows "$@" ;;
  package) zip=$(package); echo "${zip#$root/}" ;;
  check-zip) prepare_wine; test_package ;;
  check-reproducible) test_reproducible ;;
  *) echo "usage: scripts/windows.sh deps|build|test|package" >&2; exit 2 ;;
esac
