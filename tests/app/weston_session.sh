#!/usr/bin/env bash
# Runs a test program as a client of its own weston compositor: `headless`
# (no screen, no pointer, drawn with pixman) or `x11` (a weston window on
# the X server that xvfb-run gave us, so that xdotool can move its pointer).
# weston runs with --debug, which lets weston-screenshooter take pictures of
# what it shows. Without weston or Qt's Wayland plugin the test is skipped
# (status 77), saying why.
set -euo pipefail
mode="$1"; shift

skip() { echo "skipped: $*"; exit 77; }
command -v weston >/dev/null || skip "weston is not installed (scripts/deps.sh installs it)"
command -v weston-screenshooter >/dev/null || skip "weston-screenshooter is not installed"
plugins="$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)"
ls "$plugins"/platforms/libqwayland-*.so >/dev/null 2>&1 || skip "Qt's Wayland plugin is not installed (qt6-wayland)"

work="$(mktemp -d)"
weston_pid=""
trap '[ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/run" HOME="$work/home" XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME/Desktop" "$XDG_CONFIG_HOME" "$work/shots"
chmod 700 "$XDG_RUNTIME_DIR"
# A plain background and no panel, so that the windows are what is not
# background in a picture.
cat > "$work/weston.ini" <<'EOF'
[core]
idle-time=0
[shell]
background-color=0xff102030
panel-position=none
EOF

case "$mode" in
  headless) backend=(--backend=headless-backend.so --width=1024 --height=768) ;;
  x11) backend=(--backend=x11-backend.so --width=900 --height=700) ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
weston "${backend[@]}" --use-pixman --socket=fernhollow-test --config="$work/weston.ini" --debug \
  >"$work/weston.log" 2>&1 & weston_pid=$!
for _ in $(seq 1 100); do
  [ -S "$XDG_RUNTIME_DIR/fernhollow-test" ] && break
  kill -0 "$weston_pid" 2>/dev/null || { cat "$work/weston.log"; echo "weston did not start"; exit 1; }
  sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/fernhollow-test" ] || { cat "$work/weston.log"; echo "weston made no socket"; exit 1; }

export WAYLAND_DISPLAY=fernhollow-test QT_QPA_PLATFORM=wayland FH_SCREENSHOTS="$work/shots"
"$@"
