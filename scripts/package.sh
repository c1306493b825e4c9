#!/usr/bin/env bash
# The Debian package of the viewer and its tools, built the Debian way:
# a Release build with the hardening flags of dpkg-buildflags, stripped
# programs, manual pages, a desktop entry, the copyright and changelog, and
# time stamps from the commit, so two builds of one commit are identical.
#   scripts/package.sh        build it and print its path
#   scripts/package.sh test   also check it: lintian, the files, the installed
#                             exporter on a frame, and a second build in
#                             another folder, byte for byte
# RANGEVIEW_DEVICE_ADDRESS=<address> builds a viewer for a real sensor (in
# build-package-<address>/, named in the package's file name).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
root=$(pwd)
programs=(rangeview rangeview-play rangesim rangeview-export rangeview-record rangeview-report)

scripts/install-deps.sh package >/dev/null
address=${RANGEVIEW_DEVICE_ADDRESS:-127.0.0.1}
if [ "$address" = 127.0.0.1 ]; then out=$root/build-package; else out=$root/build-package-$address; fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
export DEB_BUILD_MAINT_OPTIONS=hardening=+all

# build_package SOURCE BUILD: configures, builds and packs SOURCE in BUILD;
# prints the .deb's path.
build_package() {
  local source=$1 build=$2
  local cppflags cxxflags ldflags
  # dpkg-buildflags maps the current folder away; the build folder too.
  cppflags=$(cd "$source" && dpkg-buildflags --get CPPFLAGS)
  cxxflags=$(cd "$source" && dpkg-buildflags --get CXXFLAGS)
  ldflags=$(cd "$source" && dpkg-buildflags --get LDFLAGS)
  cmake -S "$source" -B "$build/cmake" -DCMAKE_BUILD_TYPE=Release -DRANGEVIEW_DEVICE_ADDRESS="$address" \
    -DRANGEVIEW_BUILD_TESTS=OFF -DRANGEVIEW_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$cppflags $cxxflags -ffile-prefix-map=$build=build" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$build/cmake" -j"$(nproc)" >/dev/null
  local version staging docs
  version=$(cat "$build/cmake/version.txt")
  staging=$build/root
  rm -rf "$staging"
  DESTDIR=$staging cmake --install "$build/cmake" --prefix /usr >/dev/null
  # As dh_strip does.
  strip --remove-section=.comment --remove-section=.note "${programs[@]/#/$staging/usr/bin/}"
  local modules
  modules=$(find "$staging/usr/lib/python3/dist-packages" -name '_core*.so')
  strip --remove-section=.comment --remove-section=.note --strip-unneeded $modules
  docs=$staging/usr/share/doc/rangeview
  install -m 644 "$source/packaging/debian/copyright" "$docs/copyright"
  sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -R -u -d "@$SOURCE_DATE_EPOCH")/" \
    "$source/packaging/debian/changelog.in" | gzip -9n >"$docs/changelog.gz"
  gzip -9n "$docs/README.md"
  # Manual pages: the viewer's written by hand, the tools' from their --help.
  local man=$staging/usr/share/man/man1 program
  mkdir -p "$man"
  sed -e "s/@VERSION@/$version/" -e "s/@ADDRESS@/$address/" "$source/packaging/debian/rangeview.1.in" |
    gzip -9n >"$man/rangeview.1.gz"
  for program in "${programs[@]:1}"; do
    help2man --no-info --no-discard-stderr --version-string="$version" \
      --name="$(sed -n "s/^$program: //p" "$source/packaging/debian/tools.txt")" \
      "$build/cmake/$program" | gzip -9n >"$man/$program.1.gz"
  done

  # The control file, with the libraries the programs link as Depends.
  mkdir -p "$staging/DEBIAN" "$build/shlibs/debian"
  echo "Source: rangeview" >"$build/shlibs/debian/control"
  local depends
  depends=$(cd "$build/shlibs" && dpkg-shlibdeps -O "${programs[@]/#/$staging/usr/bin/}" $modules 2>/dev/null |
            sed -n 's/^shlibs:Depends=//p')
  # The Python module is built for Debian's python3 of this release.
  local python
  python=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  depends="$depends, python3 (>= $python~), python3 (<< ${python%.*}.$((${python#*.} + 1))), python3-numpy"
  sed -e "s/@VERSION@/$version/" -e "s/@DEPENDS@/$depends/" -e "s/@ADDRESS@/$address/g" \
      -e "s/@SIZE@/$(du -sk --exclude=DEBIAN "$staging" | cut -f1)/" \
      "$source/packaging/debian/control.in" >"$staging/DEBIAN/control"
  (cd "$staging" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$staging/DEBIAN/md5sums"
  chmod 644 "$staging/DEBIAN/"*
  local name=rangeview_${version}_amd64.deb
  [ "$address" = 127.0.0.1 ] || name=rangeview-$address\_${version}_amd64.deb
  # Every file dated at the commit, however old its source file is.
  find "$staging" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
  rm -f "$build"/*.deb
  dpkg-deb --root-owner-group -Zxz --build "$staging" "$build/$name" >/dev/null
  echo "$build/$name"
}

deb=$(build_package "$root" "$out")
if [ "${1:-}" != test ]; then
  echo "${deb#$root/}"
  exit 0
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package: $*"; exit 1; }
dpkg-deb --field "$deb" Depends | grep -q libopencv || fail "no OpenCV in Depends"
dpkg -x "$deb" "$scratch/root"
for program in "${programs[@]}"; do
  [ -x "$scratch/root/usr/bin/$program" ] || fail "no /usr/bin/$program"
  [ -f "$scratch/root/usr/share/man/man1/$program.1.gz" ] || fail "no manual page for $program"
done
"$scratch/root/usr/bin/rangeview-export" --version
# The Python module imports from where the package puts it.
PYTHONPATH=$scratch/root/usr/lib/python3/dist-packages /usr/bin/python3 -c \
  'import rangeview; print("python3: import rangeview:", rangeview.__doc__.split(":")[0])' ||
  fail "the Python module does not import"
# One frame of zeros, exported by the installed program.
{
  printf 'Distance:\r\n'; for _ in $(seq 24); do printf '0 %.0s' $(seq 320); printf '\r\n'; done
  printf 'Amp:\r\n'; for _ in $(seq 24); do printf '7 %.0s' $(seq 320); printf '\r\n'; done
  printf 'Rawdist:\r\n'; for _ in $(seq 24); do printf '0 %.0s' $(seq 320); printf '\r\n'; done
} >"$scratch/one.txt"
"$scratch/root/usr/bin/rangeview-export" "$scratch/one.txt" --out "$scratch/out" --csv
[ "$(wc -l <"$scratch/out/frame_000001.csv")" -eq 7681 ] || fail "the export is wrong"

# lintian, failing on any error or warning (the package needs no override).
lintian --fail-on error,warning --display-level ">=warning" "$deb" || fail "lintian found faults"
echo "package: lintian: no error, no warning"

# The same commit built from a copy in another folder gives the same bytes.
git -C "$root" diff --quiet HEAD 2>/dev/null || { echo "package: uncommitted changes, reproducibility not checked"; exit 0; }
git clone -q "$root" "$scratch/copy"
again=$(build_package "$scratch/copy" "$scratch/copy/build-package")
cmp "$deb" "$again" || fail "two builds of one commit differ: $deb and $again"
echo "package: $(basename "$deb") installs, runs, passes lintian and builds reproducibly"
