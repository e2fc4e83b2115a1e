#!/usr/bin/env bash
# Installs what is missing, configures once, and builds incrementally.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh"
build="${FERNHOLLOW_BUILD_DIR:-$here/build}"
# Paths relative to the checkout in ccache's keys, so another clone (CI's)
# reuses what this one compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
# With debug information ccache would also key on the working folder; the
# paths the debugger sees are then those of the clone that compiled first.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# Our builds stop on any warning and compile through the cache; a plain
# configure does neither. FERNHOLLOW_CMAKE_ARGS adds settings of the caller's
# (a sanitizer, say) when the folder is first configured.
if [ ! -f "$build/build.ninja" ]; then
  # shellcheck disable=SC2086 # the caller's settings are words
  cmake -G Ninja -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERNHOLLOW_WERROR=ON \
    -DFERNHOLLOW_CCACHE=ON ${FERNHOLLOW_CMAKE_ARGS:-}
fi
cmake --build "$build" "$@"
