#!/usr/bin/env bash
# Starts the real program on the X server that xvfb-run gave us, inside the
# session bus of dbus-run-session, and reads its accessibility tree the way
# a screen reader does. A stored option that is not a yes or no makes the
# program open with an error box first; files named on the command line
# fill the list.
set -euo pipefail
program="$1"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null && [ -x /usr/libexec/at-spi-bus-launcher ] ||
  { echo "needs the Debian packages python3-pyatspi and at-spi2-core, for the accessibility bus"; exit 77; }
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/fresh_home.sh"
printf '[Fernhollow]\r\nOption1=sometimes\r\n' > "$XDG_CONFIG_HOME/Quillmere.ini"
deep="$work/pictures/$(printf 'a folder with a long name %.0s' 1 2 3 4)/scans"
mkdir -p "$deep"
files=("$work/pictures/first.bmp" "$deep/the file at the end of a long path.bmp" "$work/pictures/third.bmp")
for f in "${files[@]}"; do : > "$f"; done
# Without a desktop session nothing turns accessibility on; a screen reader's
# desktop does so through the bus's IsEnabled property.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$program" "${files[@]}" & pid=$!
/usr/bin/python3 "$here/accessibility_tree.py" "${files[@]}"
