#!/usr/bin/env bash
# Full-text search over the generated 1 GiB history with a vocabulary of
# real-text frequencies: import cost and size of the index, query times.
# Usage: bench/search_bench.sh BUILD_DIR [SIZE_MB] [VOCAB]
set -euo pipefail
build=${1:?build directory}
size=${2:-1024}
vocab=${3:-30000}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/corpus.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/search_bench" "$corpus" "$work"
