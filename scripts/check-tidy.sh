#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source file of
# ours in the build's compilation database; any finding fails.
# Usage: scripts/check-tidy.sh [build folder]
set -euo pipefail
"$(dirname "$0")/deps.sh" clang-tidy
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${FERNHOLLOW_BUILD_DIR:-$here/build}}"
[ -f "$build/compile_commands.json" ] || { echo "no compile_commands.json in $build: build first" >&2; exit 2; }
cd "$here"
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp' 'fuzz/*.cpp')
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 8 clang-tidy -p "$build" --quiet 2>/dev/null
