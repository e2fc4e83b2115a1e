#!/usr/bin/env bash
# Fails when a C++ file of ours differs from the house style (.clang-format),
# naming each file; `scripts/check-format.sh --fix` rewrites them instead.
set -euo pipefail
"$(dirname "$0")/deps.sh" clang-format
cd "$(dirname "$0")/.."
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run -Werror "${files[@]}"
fi
