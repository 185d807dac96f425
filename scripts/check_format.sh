#!/usr/bin/env bash
# Fails when a C++ source of the repository differs from what clang-format
# makes of it (.clang-format at the root); prints the files that differ.
#
#   scripts/check_format.sh [repository root]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
bad=0
while IFS= read -r f; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "check_format: $f differs from clang-format (clang-format -i $f)" >&2
    bad=1
  fi
done < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
exit "$bad"
