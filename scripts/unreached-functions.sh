#!/usr/bin/env bash
# Lists the functions of src/ that neither program reaches: both are linked
# with every function in a section of its own, the linker drops the
# sections nothing refers to and says which, and a function dropped from
# both programs is one that no user of either can run. Functions the
# compiler makes on its own (copies, moves, destructors) and those of other
# libraries are left out of the list, and so is a function the linker
# dropped one copy of while the program keeps another (an inline function
# compiled in several files). Builds in build-gc (or BUILD_DIR).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build-gc}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -G Ninja -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERNHOLLOW_TESTS=OFF \
    -DFERNHOLLOW_BENCH=OFF -DCMAKE_CXX_FLAGS="-ffunction-sections" >/dev/null
fi
cmake --build "$build" --target fernhollow fernhollow-convert >/dev/null
ours='^(base|imaging|platform|convert|cli|core|folders|filelist|pathutil|samples|shell|app)::'
dropped() {
  local program="$1"
  rm -f "$build/bin/$program"
  cmake --build "$build" --target "$program" -- -v 2>/dev/null >/dev/null || true
  # Relinking with the linker's report: the link command of the program,
  # run again with --print-gc-sections.
  local command
  command="$(cd "$build" && ninja -t commands "$program" | tail -n 1 | sed -e 's/^: && //' -e 's/ && :$//')"
  (cd "$build" && eval "$command -Wl,--gc-sections,--print-gc-sections" 2>&1) |
    sed -nE "s/.*removing unused section '\.text\.([^'[]*)(\[[^']*)?' in file 'src\/.*/\1/p" | c++filt | sort -u >"$build/dropped.txt"
  nm -C --defined-only "$build/bin/$program" | cut -c20- | sort -u >"$build/kept.txt"
  comm -23 "$build/dropped.txt" "$build/kept.txt"
}
dropped fernhollow >"$build/dropped-window.txt"
dropped fernhollow-convert >"$build/dropped-convert.txt"
comm -12 "$build/dropped-window.txt" "$build/dropped-convert.txt" | grep -E "$ours" |
  grep -vE '::~|::(\w+)::\1\((\w|:)+(&&| const&)\)|::operator=\(' || true
