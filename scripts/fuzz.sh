#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one
# for a while from its seed corpus (fuzz/corpus/<target>). Not part of the
# test command. Inputs that crash land in build-fuzz/crashes/<target>/.
#
#   scripts/fuzz.sh [seconds per target, default 30] [target ...]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KELVRA_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
CRASHES="${KELVRA_FUZZ_CRASH_DIR:-$BUILD/crashes}"
SECONDS_EACH="${1:-30}"
shift || true
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=(json_body ws_frame mcp_rpc transcripts settings)

"$ROOT/scripts/setup.sh"
# clang and its fuzzer runtime, the only things the fuzzers add to setup.sh.
. "$ROOT/scripts/apt_packages.sh"
install_missing_packages fuzz clang libclang-rt-dev

if [[ ! -f "$BUILD/build.ninja" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DKELVRA_FUZZ=ON -DKELVRA_TESTS=OFF -DKELVRA_BENCH=OFF >/dev/null
fi
ninja -C "$BUILD" "${TARGETS[@]/#/fuzz_}"

failed=()
for t in "${TARGETS[@]}"; do
  # New inputs go to the working corpus (first folder); the seeds stay as committed.
  mkdir -p "$BUILD/corpus/$t" "$CRASHES/$t"
  echo "fuzz: $t por ${SECONDS_EACH}s" >&2
  if ! "$BUILD/fuzz/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$CRASHES/$t/" "$BUILD/corpus/$t" "$ROOT/fuzz/corpus/$t"; then
    failed+=("$t")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: falhas em ${failed[*]} (entradas em $CRASHES)" >&2
  exit 1
fi
