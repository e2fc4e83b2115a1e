#!/usr/bin/env bash
# Builds the Debian source and binary packages from the committed tree (what
# a clean clone holds, nothing of the working folder's build or untracked
# files) on this machine, and checks them:
#   scripts/package.sh [OUTDIR]      (default: build-deb/)
# FERNHOLLOW_COMMIT names another commit than HEAD to build.
# OUTDIR receives the source package, the .deb files, .buildinfo and
# .changes. Then lintian must report no error or warning, and both installed
# programs must pass hardening-check. DEB_BUILD_OPTIONS=nocheck skips the
# tests inside the package build. scripts/package-chroot.sh builds the same
# on a clean system with only the build dependencies, as Debian does.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/package-deps.sh"
out="$(mkdir -p "${1:-$here/build-deb}" && cd "${1:-$here/build-deb}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Run as root, a test starts the converter as another user, who must reach
# the folders above the one it runs in.
chmod 755 "$work"

tree="$("$here/scripts/source-tree.sh" "$work" "${FERNHOLLOW_COMMIT:-HEAD}")"
(cd "$tree" && dpkg-buildpackage -us -uc >"$work/build.log" 2>&1) ||
  { tail -n 60 "$work/build.log"; echo "dpkg-buildpackage failed" >&2; exit 1; }
# The source package, the program's package and its debug symbols
# (fernhollow-dbgsym).
rm -f "$out"/fernhollow_* "$out"/fernhollow-dbgsym_*
cp "$work"/fernhollow_* "$work"/fernhollow-dbgsym_* "$out"/
deb="$(ls "$out"/fernhollow_*.deb)"

lintian --fail-on error,warning --display-info --pedantic "$out"/fernhollow_*.changes
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
# --nocfprotection: see tests/install/CMakeLists.txt (Debian 12's start files).
hardening-check --nocfprotection "$work/unpacked/usr/bin/fernhollow" "$work/unpacked/usr/bin/fernhollow-convert"
echo "built $(basename "$deb"): $(stat -c %s "$deb") bytes, lintian and hardening-check passed"
