#!/usr/bin/env bash
# The Debian packages of the viewer and its tools, built the Debian way:
# a Release build with the hardening flags of dpkg-buildflags, stripped
# programs, manual pages, a desktop entry, the copyright and changelog, and
# time stamps from the commit, so two builds of one commit are identical
# whatever the folder (spaces and non-ASCII names included) and the umask.
#   scripts/package.sh        build them and print their paths: the viewer's
#                             package, then python3-rangeview (the Python module)
#   scripts/package.sh test   also check them: lintian, the files, the installed
#                             exporter on a frame, and a second build from a copy
#                             in a folder named with spaces and non-ASCII letters
#                             under umask 027, byte for byte
# RANGEVIEW_DEVICE_ADDRESS=<address> builds a viewer for a real sensor (in
# build-package-<address>/): the package rangeview-<address>, which provides,
# conflicts with and replaces rangeview, so either one installed over the
# other replaces it.
set -euo pipefail
shopt -s inherit_errexit
# The files and folders made here get the same modes whoever builds.
umask 022
cd "$(dirname "$0")/.."
root=$(pwd)
programs=(rangeview rangeview-play rangesim rangeview-export rangeview-record rangeview-report rangeview-convert)

scripts/install-deps.sh package >/dev/null
address=${RANGEVIEW_DEVICE_ADDRESS:-127.0.0.1}
if [ "$address" = 127.0.0.1 ]; then
  out=$root/build-package viewer=rangeview
else
  out=$root/build-package-$address viewer=rangeview-$address
fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
# The build folders are mapped away below, quoted for folders with spaces.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"

# -ffile-prefix-map=FROM=TO as one word for the shell that runs the compiler
# (a folder may hold spaces or any other letter): every byte but the plain
# ones escaped. Quotes would not do: CMake strips a value's outer quotes.
prefix_map() { printf '%s' "-ffile-prefix-map=$1=$2" | LC_ALL=C sed 's/[^A-Za-z0-9_./=+,:@%-]/\\&/g'; }

# The control fields that make a sensor build and the simulator build
# replace each other: every viewer package provides rangeview-viewer and
# conflicts with the others.
relations() {
  local version=$1
  if [ "$viewer" = rangeview ]; then
    printf 'Provides: rangeview-viewer\nConflicts: rangeview-viewer\nReplaces: rangeview-viewer\n'
  else
    printf 'Provides: rangeview (= %s), rangeview-viewer\nConflicts: rangeview, rangeview-viewer\n' "$version"
    printf 'Replaces: rangeview, rangeview-viewer\n'
  fi
}

# finish_package STAGING NAME: md5sums, dates and modes, then the .deb; prints its path.
finish_package() {
  local staging=$1 deb=$2
  (cd "$staging" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$staging/DEBIAN/md5sums"
  chmod 644 "$staging/DEBIAN/"*
  # Every file dated at the commit, however old its source file is.
  find "$staging" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --build "$staging" "$deb" >/dev/null
  echo "$deb"
}

# build_package SOURCE BUILD: configures, builds and packs SOURCE in BUILD;
# prints the two .deb paths.
build_package() {
  local source=$1 build=$2
  local cppflags cxxflags ldflags
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  cxxflags=$(dpkg-buildflags --get CXXFLAGS)
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  # The linker flags reach the Python module too (BIND_NOW, RELRO).
  cmake -S "$source" -B "$build/cmake" -DCMAKE_BUILD_TYPE=Release -DRANGEVIEW_DEVICE_ADDRESS="$address" \
    -DRANGEVIEW_BUILD_TESTS=OFF -DRANGEVIEW_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$cppflags $cxxflags $(prefix_map "$source" .) $(prefix_map "$build" build)" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$build/cmake" -j"$(nproc)" >/dev/null
  local version staging python docs
  version=$(cat "$build/cmake/version.txt")
  staging=$build/root python=$build/python-root
  rm -rf "$staging" "$python" "$build"/*.deb
  DESTDIR=$staging cmake --install "$build/cmake" --prefix /usr >/dev/null
  # The module in a package of its own, with rangeview-fleet over it: the
  # viewer's does not pull Python.
  mkdir -p "$python/usr/lib" "$python/usr/bin" "$python/usr/share/man/man1"
  mv "$staging/usr/lib/python3" "$python/usr/lib/python3"
  mv "$staging/usr/bin/rangeview-fleet" "$python/usr/bin/"
  rmdir "$staging/usr/lib"
  local modules=()
  mapfile -t modules < <(find "$python/usr/lib/python3/dist-packages" -name '_core*.so')
  # As dh_strip does.
  strip --remove-section=.comment --remove-section=.note "${programs[@]/#/$staging/usr/bin/}"
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "${modules[@]}"

  docs=$staging/usr/share/doc/$viewer
  [ "$viewer" = rangeview ] || mv "$staging/usr/share/doc/rangeview" "$docs"
  install -m 644 "$source/packaging/debian/copyright" "$docs/copyright"
  local changelog
  changelog=$(sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -R -u -d "@$SOURCE_DATE_EPOCH")/" \
    -e "s/^rangeview (/$viewer (/" "$source/packaging/debian/changelog.in")
  gzip -9n <<<"$changelog" >"$docs/changelog.gz"
  gzip -9n "$docs/README.md" "$docs"/docs/*.md
  # Manual pages: the viewer's written by hand, the tools' from their --help.
  local man=$staging/usr/share/man/man1 program
  mkdir -p "$man"
  sed -e "s/@VERSION@/$version/" -e "s/@ADDRESS@/$address/" -e "s|@DOCDIR@|/usr/share/doc/$viewer|" \
    "$source/packaging/debian/rangeview.1.in" | gzip -9n >"$man/rangeview.1.gz"
  # help2man runs the program through the shell unquoted: by a name without spaces.
  for program in "${programs[@]:1}"; do
    (cd "$build/cmake" && help2man --no-info --no-discard-stderr --version-string="$version" \
      --name="$(sed -n "s/^$program: //p" "$source/packaging/debian/tools.txt")" "./$program") |
      gzip -9n >"$man/$program.1.gz"
  done
  (cd "$build/cmake" && PYTHONPATH=python help2man --no-info --version-string="$version" \
    --name="$(sed -n "s/^rangeview-fleet: //p" "$source/packaging/debian/tools.txt")" ./rangeview-fleet) |
    gzip -9n >"$python/usr/share/man/man1/rangeview-fleet.1.gz"

  # The control files, with the libraries each links as Depends.
  mkdir -p "$staging/DEBIAN" "$python/DEBIAN" "$build/shlibs/debian"
  echo "Source: rangeview" >"$build/shlibs/debian/control"
  local depends python_depends
  depends=$(cd "$build/shlibs" && dpkg-shlibdeps -O "${programs[@]/#/$staging/usr/bin/}" 2>/dev/null |
            sed -n 's/^shlibs:Depends=//p')
  python_depends=$(cd "$build/shlibs" && dpkg-shlibdeps -O "${modules[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  # The Python module is built for Debian's python3 of this release.
  local py
  py=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  python_depends="$python_depends, python3 (>= $py~), python3 (<< ${py%.*}.$((${py#*.} + 1))), python3-numpy"
  python_depends="$python_depends, python3-dask, python3-distributed, python3-cryptography"
  python_depends="$python_depends, rangeview (= $version)"
  sed -e "s/@PACKAGE@/$viewer/" -e "s/@VERSION@/$version/" -e "s/@DEPENDS@/$depends/" -e "s/@ADDRESS@/$address/g" \
      -e "s/@SIZE@/$(du -sk --exclude=DEBIAN "$staging" | cut -f1)/" \
      -e "/^@RELATIONS@$/{r /dev/stdin" -e "d}" \
      "$source/packaging/debian/control.in" <<<"$(relations "$version")" >"$staging/DEBIAN/control"
  local pydocs=$python/usr/share/doc/python3-rangeview
  mkdir -p "$pydocs"
  install -m 644 "$source/packaging/debian/python3-rangeview.copyright" "$pydocs/copyright"
  sed -e "s/^rangeview (/python3-rangeview (/" <<<"$changelog" | gzip -9n >"$pydocs/changelog.gz"
  sed -e "s/@VERSION@/$version/" -e "s/@DEPENDS@/$python_depends/" \
      -e "s/@SIZE@/$(du -sk --exclude=DEBIAN "$python" | cut -f1)/" \
      "$source/packaging/debian/python3-rangeview.control.in" >"$python/DEBIAN/control"

  finish_package "$staging" "$build/${viewer}_${version}_amd64.deb"
  finish_package "$python" "$build/python3-rangeview_${version}_amd64.deb"
}

built=$(build_package "$root" "$out")
debs=()
mapfile -t debs <<<"$built"
if [ "${1:-}" != test ]; then
  printf '%s\n' "${debs[@]#$root/}"
  exit 0
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package: $*"; exit 1; }
deb=${debs[0]} pydeb=${debs[1]}
dpkg-deb --field "$deb" Depends | grep -q libopencv || fail "no OpenCV in Depends"
dpkg-deb --field "$deb" Depends | grep -q libblosc || fail "no c-blosc in Depends: a build without Zarr stores"
if dpkg-deb --field "$deb" Depends | grep -q python; then fail "the viewer's package depends on Python"; fi
dpkg-deb --field "$pydeb" Depends | grep -q "rangeview (= " || fail "python3-rangeview does not depend on rangeview"
dpkg -x "$deb" "$scratch/root"
dpkg -x "$pydeb" "$scratch/root"
for program in "${programs[@]}"; do
  [ -x "$scratch/root/usr/bin/$program" ] || fail "no /usr/bin/$program"
  [ -f "$scratch/root/usr/share/man/man1/$program.1.gz" ] || fail "no manual page for $program"
done
"$scratch/root/usr/bin/rangeview-export" --version
[ -f "$scratch/root/usr/share/man/man1/rangeview-fleet.1.gz" ] || fail "no manual page for rangeview-fleet"
PYTHONPATH=$scratch/root/usr/lib/python3/dist-packages "$scratch/root/usr/bin/rangeview-fleet" --version ||
  fail "rangeview-fleet does not run"
for dependency in python3-dask python3-distributed python3-cryptography; do
  dpkg-deb --field "$pydeb" Depends | grep -q "$dependency" || fail "python3-rangeview does not depend on $dependency"
done
# The Python module imports from where the package puts it, and says its version.
PYTHONPATH=$scratch/root/usr/lib/python3/dist-packages /usr/bin/python3 -c \
  'import rangeview; print("python3: import rangeview:", rangeview.__version__)' ||
  fail "the Python module does not import"
# One frame of zeros, exported by the installed program.
{
  printf 'Distance:\r\n'; for _ in $(seq 24); do printf '0 %.0s' $(seq 320); printf '\r\n'; done
  printf 'Amp:\r\n'; for _ in $(seq 24); do printf '7 %.0s' $(seq 320); printf '\r\n'; done
  printf 'Rawdist:\r\n'; for _ in $(seq 24); do printf '0 %.0s' $(seq 320); printf '\r\n'; done
} >"$scratch/one.txt"
"$scratch/root/usr/bin/rangeview-export" "$scratch/one.txt" --out "$scratch/out" --csv
[ "$(wc -l <"$scratch/out/frame_000001.csv")" -eq 7681 ] || fail "the export is wrong"

# lintian, down to its informational tags (the packages need no override).
lintian -I --fail-on error,warning,info "$deb" "$pydeb" || fail "lintian found faults"
echo "package: lintian -I: no error, no warning, no information tag"

# A sensor build replaces the simulator build and back, as apt resolves it
# for a system that has the one installed (apt's simulation over this
# system's package list with that package added; the sensor's viewer is
# built, never run).
sensor=$root/$(RANGEVIEW_DEVICE_ADDRESS=192.0.2.10 scripts/package.sh | sed -n 1p)
replaces() {  # INSTALLED NEW: what apt does installing NEW over INSTALLED
  local status=$scratch/status installed new
  installed=$(dpkg-deb -f "$1" Package) new=$(dpkg-deb -f "$2" Package)
  { cat /var/lib/dpkg/status; echo; dpkg-deb -f "$1"; echo "Status: install ok installed"; } >"$status"
  apt-get -s -o Dir::State::status="$status" -o Debug::NoLocking=1 install "$2" >"$scratch/apt.log" 2>&1 ||
    { cat "$scratch/apt.log"; fail "apt refuses $new over $installed"; }
  grep -q "^Remv $installed " "$scratch/apt.log" && grep -q "^Inst $new " "$scratch/apt.log" ||
    { cat "$scratch/apt.log"; fail "apt does not replace $installed with $new"; }
  echo "package: apt, installing $new over $installed:"
  grep -A1 -E "will be REMOVED|NEW packages will" "$scratch/apt.log" | grep -v "^--" | sed 's/^/  /'
}
replaces "$deb" "$sensor"
replaces "$sensor" "$deb"
echo "package: $(basename "$sensor") replaces $(basename "$deb") and back"

# The same commit built from a copy in a folder with a space and non-ASCII
# letters, under another umask, gives the same bytes.
git -C "$root" diff --quiet HEAD 2>/dev/null || { echo "package: uncommitted changes, reproducibility not checked"; exit 0; }
copy="$scratch/Über Straße 測定 dir/copy"
built=$(umask 027 && git clone -q "$root" "$copy" && cd "$copy" && scripts/package.sh)
again=()
mapfile -t again <<<"$built"
cmp "$deb" "$copy/${again[0]}" || fail "two builds of one commit differ: $deb and $copy/${again[0]}"
cmp "$pydeb" "$copy/${again[1]}" || fail "two builds of one commit differ: $pydeb and $copy/${again[1]}"
echo "package: $(basename "$deb") and $(basename "$pydeb") install, run, pass lintian and build reproducibly" \
  "(again in \"$copy\" under umask 027)"
