#!/usr/bin/env bash
# Installs the build into a temporary staging tree (DESTDIR) under a prefix
# with a blank in it, checks the layout and the desktop metadata, runs the
# installed converter, starts the installed window offscreen, and starts it
# again after the whole prefix has been moved elsewhere.
set -euo pipefail
cmake_command="$1" build="$2" sample_bmp="$3"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="/opt/fern hollow"
DESTDIR="$work/stage" "$cmake_command" --install "$build" --prefix "$prefix" >/dev/null
root="$work/stage$prefix"
id=org.quillmere.Fernhollow

expected=(
  bin/fernhollow bin/fernhollow-convert
  share/fernhollow/HAND-M.CUR share/fernhollow/drag.ico share/fernhollow/fernhollow.ico
  share/fernhollow/x/o.cjs
  share/fernhollow/Samples/fern-1bit.bmp share/fernhollow/Samples/hollow-4bit.bmp
  share/fernhollow/Samples/leaves-8bit.bmp share/fernhollow/Samples/canopy-rle8.bmp
  share/fernhollow/Samples/meadow-24bit.bmp share/fernhollow/Samples/badge-32bit-alpha.bmp
  share/applications/$id.desktop
  share/metainfo/$id.metainfo.xml
  share/icons/hicolor/32x32/apps/$id.png share/icons/hicolor/48x48/apps/$id.png
  share/icons/hicolor/128x128/apps/$id.png share/icons/hicolor/256x256/apps/$id.png
  share/man/man1/fernhollow.1.gz share/man/man1/fernhollow-convert.1.gz
  share/doc/fernhollow/LICENSE share/doc/fernhollow/scale-out.md
  lib/systemd/user/fernhollow-watch@.service
)
actual="$(cd "$root" && find . -type f | sed 's|^\./||' | sort)"
want="$(printf '%s\n' "${expected[@]}" | sort)"
[ "$actual" = "$want" ] || fail "installed files differ from the expected layout:
$(diff <(echo "$want") <(echo "$actual") || true)"
[ -x "$root/bin/fernhollow" ] && [ -x "$root/bin/fernhollow-convert" ] || fail "the programs are not executable"
for size in 32 48 128 256; do
  file "$root/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "PNG image data, $size x $size" ||
    fail "the ${size}x${size} icon is not a $size-pixel PNG"
done
gzip -t "$root"/share/man/man1/*.gz || fail "a manual page is not a valid gzip file"
grep -qF "ExecStart=\"$prefix/bin/fernhollow-convert\" --watch --options-from %E/fernhollow/watch-%i.options" \
  "$root/lib/systemd/user/fernhollow-watch@.service" || fail "the service unit does not start the installed converter"
if command -v systemd-analyze >/dev/null; then
  # Checked as installed, with the converter where the unit expects it.
  unit="$work/unit/fernhollow-watch@.service"
  mkdir -p "$work/unit"
  sed "s|$prefix/bin/fernhollow-convert|$root/bin/fernhollow-convert|" "$root/lib/systemd/user/fernhollow-watch@.service" >"$unit"
  systemd-analyze verify --man=no "$work/unit/fernhollow-watch@desk.service" 2>"$work/verify" ||
    fail "systemd-analyze verify: $(cat "$work/verify")"
fi

desktop-file-validate "$root/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate: $(appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml")"

# --help and --version answer without a display and without a window.
for option in --help --version; do
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/bin/fernhollow" "$option")" ||
    fail "fernhollow $option did not exit 0"
  case "$option" in
    --help) [[ "$out" == "Usage: fernhollow [FILE|FOLDER...]"* ]] || fail "--help printed: $out" ;;
    --version) [[ "$out" =~ ^fernhollow\ [0-9]+\.[0-9]+ ]] || fail "--version printed: $out" ;;
  esac
done

# The installed converter converts a file.
mkdir -p "$work/pictures"
cp "$sample_bmp" "$work/pictures/in.bmp"
"$root/bin/fernhollow-convert" "$work/pictures/in.bmp" >/dev/null || fail "fernhollow-convert failed"
head -c 4 "$work/pictures/in.tif" | od -An -tx1 | grep -Eq '49 49 2a 00|4d 4d 00 2a' ||
  fail "fernhollow-convert wrote no TIFF file"

# The installed window, started offscreen, reports what it found of its own
# files; a fresh home and settings each time, so the samples are recorded anew.
start_window() {
  local bin="$1" home="$work/home-$2"
  mkdir -p "$home" && chmod 700 "$home"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM=offscreen \
    QT_LOGGING_RULES="fernhollow.startup.info=true" "$bin" "$work/pictures/in.bmp" 2>"$home/log" & pid=$!
  for _ in $(seq 1 150); do
    grep -q "^fernhollow.startup: " "$home/log" && break
    kill -0 "$pid" 2>/dev/null || fail "the window ended at start: $(cat "$home/log")"
    sleep 0.1
  done
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  grep "^fernhollow.startup: " "$home/log" || fail "the window reported nothing: $(cat "$home/log")"
}
check_report() {
  local report="$1" folder="$2"
  [ "$report" = "fernhollow.startup: program folder $folder: pointer found, skin found, icon found, 6 sample files" ] ||
    fail "the window did not find its own files in $folder: $report"
}
check_report "$(start_window "$root/bin/fernhollow" staged)" "$root/share/fernhollow"

moved="$work/elsewhere/fern prefix"
mkdir -p "$work/elsewhere"
mv "$root" "$moved"
check_report "$(start_window "$moved/bin/fernhollow" moved)" "$moved/share/fernhollow"
echo "installed layout, metadata, converter and window checked"
