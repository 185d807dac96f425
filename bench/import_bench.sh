#!/usr/bin/env bash
# The first import of a generated Claude Code history into a fresh store,
# against a floor measured in the same run (the same files read into the
# same rows, no index) and `cat` of the files; then a pass with nothing
# changed and one after a 10 MB session grew. Prints the ratios of record.
# Usage: bench/import_bench.sh BUILD_DIR [SIZE_MB]
set -euo pipefail
build=${1:?build directory}
size=${2:-1024}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/corpus.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
run() {  # the bench appends to sessions: each run works on a fresh copy of the tree
  rm -rf "$work/projects" "$work/data"
  cp -r "$corpus" "$work/projects"
  "$build/bench/import_bench" "$work/projects" "$work/data" "$@"
}
floor=$(run floor)
echo "== floor (rows only, no index)"; echo "$floor"
out=$(run)
echo "== product"; echo "$out"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
floor_s=$(echo "$floor" | sed -n 's/^first import.*, \([0-9.]*\) s).*/\1/p')
listed_s=$(echo "$out" | sed -n 's/^first import.*, \([0-9.]*\) s).*/\1/p')
index_s=$(echo "$out" | awk '/^index done/ {print $3}')
db=$(echo "$out" | awk '/^database/ {print $2}')
src=$(echo "$out" | sed -n 's/^database.*source \([0-9.]*\) MiB.*/\1/p')
rss=$(echo "$out" | awk '/^peak RSS/ {print $3}')
printf 'cat                          %8.1f MiB/s\n' "$cat_rate"
printf 'sessions listed / floor       %.2fx  (aim <= 1.5x)\n' "$(echo "$listed_s / $floor_s" | bc -l)"
printf 'index complete / floor        %.2fx  (aim <= 3x)\n' "$(echo "$index_s / $floor_s" | bc -l)"
printf 'database / source files       %.2fx  (aim <= 1.1x)\n' "$(echo "$db / $src" | bc -l)"
printf 'peak RSS                      %s MiB  (aim < 256 MiB)\n' "$rss"
