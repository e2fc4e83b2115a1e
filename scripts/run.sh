#!/usr/bin/env bash
# Builds Fernhollow and starts it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Fernhollow needs a graphical display, and none is set (DISPLAY and WAYLAND_DISPLAY are empty)." >&2
  exit 1
fi
"$here/scripts/build.sh" --target fernhollow
exec "${FERNHOLLOW_BUILD_DIR:-$here/build}/bin/fernhollow"
