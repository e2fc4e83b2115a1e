#!/usr/bin/env bash
# Builds the Debian package twice from the committed tree, one build after the
# other, in folders of different names and depths, with a different time zone
# and umask, and says whether the .deb files are byte for byte the same.
# On a difference, lists the files inside the packages that differ.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# No blank in the folder names: dpkg-buildflags maps the build folder out of
# the binaries (-ffile-prefix-map) only when its path has none.
mkdir -p "$work/first" "$work/second/build"

export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-nocheck}"
# Both builds from the commit that was HEAD when this started.
FERNHOLLOW_COMMIT="$(git -C "$here" rev-parse "${FERNHOLLOW_COMMIT:-HEAD}")"
export FERNHOLLOW_COMMIT
echo "commit $FERNHOLLOW_COMMIT"
echo "first build at $(date -u +%T)"
TMPDIR="$work/first" TZ=UTC "$here/scripts/package.sh" "$work/out1" >"$work/first.log" 2>&1 ||
  { tail -n 40 "$work/first.log"; exit 1; }
echo "second build at $(date -u +%T)"
(umask 0002 && TMPDIR="$work/second/build" TZ=Pacific/Kiritimati "$here/scripts/package.sh" "$work/out2") \
  >"$work/second.log" 2>&1 || { tail -n 40 "$work/second.log"; exit 1; }

differ=0
for deb in "$work"/out1/*.deb; do
  name="$(basename "$deb")"
  if cmp -s "$deb" "$work/out2/$name"; then
    echo "same: $name ($(sha256sum <"$deb" | cut -c1-16))"
  else
    differ=1
    echo "DIFFERENT: $name"
    for side in 1 2; do
      mkdir -p "$work/x$side"
      dpkg-deb -R "$work/out$side/$name" "$work/x$side/$name"
    done
    diff -r "$work/x1/$name" "$work/x2/$name" | head -n 20 || true
    diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$work/out2/$name") | head -n 20 || true
  fi
done
exit "$differ"
