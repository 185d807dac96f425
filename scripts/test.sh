#!/usr/bin/env bash
# Installs what is missing, builds the server and its tests and runs them: the unit
# tests through CTest, the same unit tests again built with AddressSanitizer
# and UndefinedBehaviorSanitizer, then the black-box tests (real binary, real
# clients, real Chromium) with node's test runner.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KELVRA_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
# What the tests run: the server and the GoogleTest executables. The
# benchmarks are left to ./scripts/build.sh (everything), which bench/ uses.
mapfile -t unit_tests < <(sed -n 's/^kelvra_test(\([a-z0-9_]*\).*/\1/p' "$ROOT/tests/CMakeLists.txt")
# A new build directory gets line tables only (-g1), as the sanitizer build
# below: stacks stay readable, and against -g the slowest sources compile in
# 40% less time into objects a quarter the size (bench/README.md, "CI build").
if [[ ! -f "$BUILD/build.ninja" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
fi
"$ROOT/scripts/build.sh" kelvra "${unit_tests[@]}"
(cd "$BUILD" && ctest --output-on-failure -j2 --timeout 300)

# The unit tests under the sanitizers, in a build of their own (-O1 and line
# tables only: half the compile time of the optimised build, still readable
# stacks). Only the GoogleTest executables are built.
ASAN_BUILD="${KELVRA_ASAN_BUILD_DIR:-$ROOT/build-asan}"
if [[ ! -f "$ASAN_BUILD/build.ninja" ]]; then
  cmake -S "$ROOT" -B "$ASAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DKELVRA_SANITIZE=ON -DKELVRA_BENCH=OFF >/dev/null
fi
(
  # Full stacks at every allocation, so the leak suppressions can name frames
  # inside libraries built without frame pointers.
  export ASAN_OPTIONS="fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
  ninja -C "$ASAN_BUILD" "${unit_tests[@]}"
  cd "$ASAN_BUILD" && ctest --output-on-failure -j2 --timeout 600
)
(cd "$ROOT/web" && npx vitest run)
KELVRA_BIN="$BUILD/kelvra" node --test --test-concurrency=1 "$ROOT/tests/e2e/"
