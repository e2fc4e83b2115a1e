#!/usr/bin/env bash
# Makes the Debian package from the build into a temporary folder and checks
# its control fields and contents (installing it is left to a person).
set -euo pipefail
build="$1" version="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb="$work/fernhollow_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package named $(basename "$deb"): $(ls "$work")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = fernhollow ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends="$(field Depends)"
# Found in the binaries by dpkg-shlibdeps, plus the window system's plugin.
for package in libqt6widgets6 libqt6gui6 libqt6core6 libtiff6 libc6 qt6-qpa-plugins; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends lacks $package: $depends"
done

contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for path in ./usr/bin/fernhollow ./usr/bin/fernhollow-convert ./usr/share/fernhollow/x/o.cjs \
            ./usr/share/applications/org.quillmere.Fernhollow.desktop \
            ./usr/share/icons/hicolor/256x256/apps/org.quillmere.Fernhollow.png \
            ./usr/share/doc/fernhollow/copyright; do
  grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done
echo "package $(basename "$deb"), $(stat -c %s "$deb") bytes; Depends: $depends"
