#!/usr/bin/env bash
# Versions order as time does: the release before, a development build of
# this commit (a full clone and a shallow one give the same), a source
# tarball's build and the release it leads to, checked by dpkg.
#   tests/version_order.sh SOURCE_DIR
set -euo pipefail
shopt -s inherit_errexit
source=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
version_of() { cmake -DSOURCE="$1" -P "$source/cmake/version.cmake"; }

full=$(version_of "$source")
git clone -q --depth 1 "file://$source" "$scratch/shallow"
shallow=$(version_of "$scratch/shallow")
mkdir "$scratch/tarball"
git -C "$source" archive HEAD | tar -x -C "$scratch/tarball"
tarball=$(version_of "$scratch/tarball")
next=${full%%~*}
IFS=. read -r major minor patch <<<"$next"
if [ "$patch" -gt 0 ]; then previous=$major.$minor.$((patch - 1)); else previous=$major.$((minor - 1)).0; fi

printf '%-28s %s\n' "the release before" "$previous" "a tarball's build" "$tarball" "this commit, full clone" "$full" \
  "this commit, shallow clone" "$shallow" "the next release" "$next"
[ "$full" = "$shallow" ] || { echo "FAIL: the shallow clone says $shallow, the full clone $full"; exit 1; }
[[ $full =~ ^$next~dev[0-9]{8}T[0-9]{4}\.g[0-9a-f]{7}$ ]] || { echo "FAIL: odd development version $full"; exit 1; }
order=("$previous" "$tarball" "$full" "$next")
for ((i = 0; i + 1 < ${#order[@]}; i++)); do
  dpkg --compare-versions "${order[i]}" lt "${order[i + 1]}" ||
    { echo "FAIL: dpkg does not sort ${order[i]} below ${order[i + 1]}"; exit 1; }
done
echo "dpkg sorts them in this order"
