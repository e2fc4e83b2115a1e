#!/usr/bin/env bash
# Starts the real program on the X server that xvfb-run gave us, as it is,
# with --high-contrast, and on a desktop whose colour scheme is high contrast
# one way round or the other, and reads the colour the server shows in the
# window's free area: the skin's paper, the plain black, or the desktop's
# way round. The desktop's scheme is a KDE colour scheme, which Qt reads
# from kdeglobals.
set -euo pipefail
program="$1"
/usr/bin/python3 -c 'import Xlib' 2>/dev/null ||
  { echo "needs the Debian package python3-xlib, to read the screen's pixels"; exit 77; }
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/fresh_home.sh"

# Prints the colour at (x, y) of the window titled Fernhollow as rrggbb.
colour_at() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys, time
from Xlib import X, display
d = display.Display()
def find(window):
    if window.get_wm_name() == "Fernhollow" and window.get_attributes().map_state == X.IsViewable:
        return window
    for child in window.query_tree().children:
        found = find(child)
        if found:
            return found
    return None
for _ in range(300):
    window = find(d.screen().root)
    if window:
        break
    time.sleep(0.1)
else:
    sys.exit("no window titled Fernhollow appeared")
time.sleep(1)  # the first paint
x, y = int(sys.argv[1]), int(sys.argv[2])
pixel = window.get_image(x, y, 1, 1, X.ZPixmap, 0xffffffff).data
print("%02x%02x%02x" % (pixel[2], pixel[1], pixel[0]))
PY
}

# The free area between the list and the first row of buttons.
check() {
  local expected="$1"; shift
  "$program" "$@" & pid=$!
  local seen
  seen="$(colour_at 260 180)"
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  [ "$seen" = "$expected" ] || { echo "fernhollow $* ${desktop:-}: the free area shows #$seen, not #$expected"; exit 1; }
}

# A desktop colour scheme of text on ground, both as "r,g,b".
desktop_scheme() {
  desktop="on a desktop of $1 on $2"
  local groups=(Window View Button)
  {
    for group in "${groups[@]}"; do
      printf '[Colors:%s]\nBackgroundNormal=%s\nForegroundNormal=%s\n' "$group" "$2" "$1"
    done
    printf '[Colors:Selection]\nBackgroundNormal=%s\nForegroundNormal=%s\n' "$1" "$2"
  } > "$XDG_CONFIG_HOME/kdeglobals"
}

check f6f4ec
check 000000 --high-contrast

export QT_QPA_PLATFORMTHEME=kde KDE_SESSION_VERSION=5
desktop_scheme 0,0,0 255,255,255
check ffffff
check ffffff --high-contrast
desktop_scheme 255,255,255 0,0,0
check 000000
desktop_scheme 35,38,41 239,240,241
check f6f4ec
echo "the skin's paper without the option or a high-contrast desktop, black with --high-contrast, the desktop's way round on a high-contrast desktop"
