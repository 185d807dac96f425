#!/usr/bin/env bash
# The first import of a generated Claude Code history into a fresh store,
# against `cat` of the same files in the same run; then a pass with nothing
# changed and one after a 10 MB session grew.
# Usage: bench/import_bench.sh BUILD_DIR [SIZE_MB]
set -euo pipefail
build=${1:?build directory}
size=${2:-1024}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/corpus.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The bench appends to one session: work on a copy of the tree.
cp -r "$corpus" "$work/projects"
out=$("$build/bench/import_bench" "$work/projects" "$work/data")
echo "$out"
printf 'cat              %8.1f MiB/s\n' "$cat_rate"
imp=$(echo "$out" | awk '/^first import/ {print $3}')
printf 'first import / cat  %.2fx\n' "$(echo "$imp / $cat_rate" | bc -l)"
