#!/usr/bin/env bash
# Installs what is missing, configures once, and builds incrementally.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh"
build="${FERNHOLLOW_BUILD_DIR:-$here/build}"
# Paths relative to the checkout in ccache's keys, so another clone (CI's)
# reuses what this one compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -G Ninja -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" "$@"
