#!/usr/bin/env bash
# Starts the real program on the X server that xvfb-run gave us, inside the
# session bus of dbus-run-session, and reads its accessibility tree the way
# a screen reader does.
set -euo pipefail
program="$1"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null && [ -x /usr/libexec/at-spi-bus-launcher ] ||
  { echo "needs the Debian packages python3-pyatspi and at-spi2-core, for the accessibility bus"; exit 77; }
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/fresh_home.sh"
# Without a desktop session nothing turns accessibility on; a screen reader's
# desktop does so through the bus's IsEnabled property.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$program" & pid=$!
/usr/bin/python3 "$here/accessibility_tree.py"
