#!/usr/bin/env bash
# Builds the Debian package from the committed tree (what a clean clone holds,
# nothing of the working folder's build or untracked files) and checks it:
#   scripts/package.sh [OUTDIR]      (default: build-deb/)
# FERNHOLLOW_COMMIT names another commit than HEAD to build.
# OUTDIR receives the .deb, .buildinfo and .changes. Then lintian must report
# no error or warning, and both installed programs must pass hardening-check.
# DEB_BUILD_OPTIONS=nocheck skips the tests inside the package build (CI has
# run them just before).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/package-deps.sh"
out="$(mkdir -p "${1:-$here/build-deb}" && cd "${1:-$here/build-deb}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Run as root, a test starts the converter as another user, who must reach it.
chmod 755 "$work"

git -C "$here" archive --format=tar --prefix=fernhollow/ "${FERNHOLLOW_COMMIT:-HEAD}" | tar -x -C "$work"
(cd "$work/fernhollow" && dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) ||
  { tail -n 60 "$work/build.log"; echo "dpkg-buildpackage failed" >&2; exit 1; }
# The program's package and its debug symbols (fernhollow-dbgsym).
rm -f "$out"/fernhollow_* "$out"/fernhollow-dbgsym_*
cp "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes "$out"/
deb="$(ls "$out"/fernhollow_*.deb)"

lintian --fail-on error,warning --display-info --pedantic "$out"/fernhollow_*.changes
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
# --nocfprotection: see tests/install/CMakeLists.txt (Debian 12's start files).
hardening-check --nocfprotection "$work/unpacked/usr/bin/fernhollow" "$work/unpacked/usr/bin/fernhollow-convert"
echo "built $(basename "$deb"): $(stat -c %s "$deb") bytes, lintian and hardening-check passed"
