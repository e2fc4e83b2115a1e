#!/usr/bin/env bash
# Builds and checks the Debian package from the committed tree the way
# Debian's build machines do, each step on a fresh minimal Debian 12 made by
# scripts/chroot.sh, and says how long each step took:
#   build       the source and binary packages with dpkg-buildpackage -us -uc,
#               on a system with nothing but the build dependencies (apt-get
#               build-dep), as a user without root, with the tests
#   lintian     on the source and binary packages: no error or warning
#   piuparts    installing, removing and purging the package on a fresh system
#   autopkgtest the package's own tests (debian/tests) against the installed
#               package, on another fresh system
# Run as root:  scripts/package-chroot.sh [OUTDIR]     (default build-chroot/out)
# FERNHOLLOW_COMMIT names another commit than HEAD. FERNHOLLOW_BUILD_AS=root
# builds as root in a folder only root may enter, as a sponsor's build in
# /root does. The base system is kept in build-chroot/ (FERNHOLLOW_CHROOT_CACHE)
# for the next call.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
[ "$(id -u)" = 0 ] || { echo "$0 builds in chroots: run it as root" >&2; exit 1; }
"$here/scripts/package-deps.sh"
cache="${FERNHOLLOW_CHROOT_CACHE:-$here/build-chroot}"
out="$(mkdir -p "${1:-$cache/out}" && cd "${1:-$cache/out}" && pwd)"
chroots="$cache/roots"
mirror="${FERNHOLLOW_MIRROR:-http://deb.debian.org/debian}"
trap '"$here/scripts/chroot.sh" remove "$chroots"' EXIT

timed() {
  local name="$1"
  shift
  local start=$SECONDS
  echo "--- $name"
  "$@"
  echo "--- $name: $((SECONDS - start)) s"
}

# Runs a command on the system at $1 with a plain environment.
in_root() {
  local root="$1"
  shift
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

build() {
  local root="$chroots/build"
  "$here/scripts/chroot.sh" new "$cache" "$root"
  local tree
  tree="$("$here/scripts/source-tree.sh" "$root/src" "${FERNHOLLOW_COMMIT:-HEAD}")"
  in_root "$root" apt-get update -qq
  in_root "$root" apt-get build-dep -y -qq --no-install-recommends "/src/$(basename "$tree")" >"$out/build-dep.log" 2>&1 ||
    { tail -n 30 "$out/build-dep.log"; return 1; }
  local user=builder folder=/src
  if [ "${FERNHOLLOW_BUILD_AS:-}" = root ]; then
    user=root folder=/root/private
    mkdir -m 0700 "$root$folder"
    mv "$root"/src/* "$root$folder/"
  else
    in_root "$root" useradd --create-home "$user"
    in_root "$root" chown -R "$user:" /src
  fi
  echo "building as $user in $folder ($(stat -c %a "$root$folder"))"
  local status=0
  in_root "$root" runuser -u "$user" -- env DEB_BUILD_OPTIONS="parallel=$(nproc)" \
    sh -c "cd $folder/$(basename "$tree") && dpkg-buildpackage -us -uc" >"$out/build.log" 2>&1 || status=$?
  grep -E '^(100% tests passed|[0-9]+% tests passed|Total Test time)' "$out/build.log" || true
  # The tests skipped, each with its reason above it in the log.
  awk '/^The following tests did not run/ { on = 1; print; next } on && /^\t/ { print; next } { on = 0 }' "$out/build.log"
  if [ "$status" != 0 ]; then
    tail -n 80 "$out/build.log"
    echo "dpkg-buildpackage failed; the whole log is $out/build.log" >&2
    return 1
  fi
  rm -f "$out"/fernhollow*
  cp "$root$folder"/fernhollow_* "$root$folder"/fernhollow-dbgsym_* "$out/"
  "$here/scripts/chroot.sh" remove "$root"
}

check_lintian() {
  lintian --fail-on error,warning --display-info --pedantic "$out"/fernhollow_*.changes
  local unpacked="$chroots/unpacked"
  mkdir -p "$unpacked"
  dpkg-deb -x "$out"/fernhollow_*.deb "$unpacked"
  # --nocfprotection: see tests/install/CMakeLists.txt (Debian 12's start files).
  hardening-check --nocfprotection "$unpacked/usr/bin/fernhollow" "$unpacked/usr/bin/fernhollow-convert"
}

check_piuparts() {
  mkdir -p "$chroots/piuparts"
  piuparts --basetgz="$cache/bookworm-minbase.tgz" --distribution=bookworm --mirror="$mirror" --keep-sources-list \
    --no-upgrade-test --tmpdir="$chroots/piuparts" "$out"/fernhollow_*.deb >"$out/piuparts.log" 2>&1 ||
    { tail -n 60 "$out/piuparts.log"; return 1; }
  tail -n 1 "$out/piuparts.log"
}

check_autopkgtest() {
  local root="$chroots/autopkgtest" tree
  "$here/scripts/chroot.sh" new "$cache" "$root"
  tree="$("$here/scripts/source-tree.sh" "$chroots/source" "${FERNHOLLOW_COMMIT:-HEAD}")"
  autopkgtest --apt-upgrade --no-built-binaries "$out"/fernhollow_*.deb "$tree" -- chroot "$root"
  "$here/scripts/chroot.sh" remove "$root"
}

timed "base system" "$here/scripts/chroot.sh" base "$cache"
timed "build with the tests" build
timed "lintian, hardening-check" check_lintian
timed "piuparts" check_piuparts
timed "autopkgtest" check_autopkgtest
echo "built and checked: $(cd "$out" && ls fernhollow_*)"
