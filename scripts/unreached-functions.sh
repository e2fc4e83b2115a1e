#!/usr/bin/env bash
# Lists the functions of src/ that neither program reaches. Both programs
# are linked with every function in a section of its own and
# -Wl,--gc-sections,--print-gc-sections, so the linker drops what nothing
# refers to; a function of our libraries that is in neither program then
# is one that no user of either can run (dropped by the linker, or in an
# object neither program needed at all). Functions the compiler makes on
# its own (copies, moves, destructors) and those of other libraries are left
# out. Builds in build-gc (or BUILD_DIR); prints nothing when all is reached.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build-gc}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -G Ninja -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERNHOLLOW_TESTS=OFF \
    -DFERNHOLLOW_BENCH=OFF -DCMAKE_CXX_FLAGS="-ffunction-sections" \
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,--gc-sections,--print-gc-sections" >/dev/null
fi
cmake --build "$build" --target fernhollow fernhollow-convert >"$build/link.log" 2>&1
ours='^(base|imaging|platform|convert|cli|core|folders|filelist|pathutil|samples|shell|app)::'
functions() { nm -C --defined-only "$@" 2>/dev/null | grep -E '^[0-9a-f]+ [TtWw] ' | cut -c20- | sort -u; }
functions "$build"/src/*/lib*.a >"$build/defined.txt"
functions "$build/bin/fernhollow" "$build/bin/fernhollow-convert" >"$build/kept.txt"
comm -23 "$build/defined.txt" "$build/kept.txt" | grep -E "$ours" |
  grep -vE '::~|::(\w+)::\1\((\w|:)+(&&| const&)\)|::operator=\(|\[clone ' || true
