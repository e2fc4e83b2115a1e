#!/usr/bin/env bash
# Builds everything and runs every test: the widget tests offscreen, the
# smoke test under its own virtual X server.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
cd "${FERNHOLLOW_BUILD_DIR:-$here/build}"
ctest --output-on-failure --timeout 900 "$@"
