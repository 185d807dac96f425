#!/usr/bin/env bash
# Claude Code discovery and transcript reading against `cat` of the same tree,
# in one run with the page cache warm. Usage: bench/adapter_bench.sh BUILD_DIR [SIZE_MB]
set -euo pipefail
build=${1:?build directory}
size=${2:-1024}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/corpus.sh"
out=$("$build/bench/adapter_bench" "$corpus")
echo "$out"
printf 'cat         %8.1f MiB/s\n' "$cat_rate"
disc=$(echo "$out" | awk '/^discovery/ {print $2}')
read=$(echo "$out" | awk '/^transcripts/ {print $2}')
printf 'discovery / cat   %.0f%%\n' "$(echo "100 * $disc / $cat_rate" | bc -l)"
printf 'transcripts / cat %.0f%%\n' "$(echo "100 * $read / $cat_rate" | bc -l)"
