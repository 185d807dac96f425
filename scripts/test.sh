#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit
# tests through CTest, then the black-box tests (real binary, real clients,
# real Chromium) with node's test runner.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KELVRA_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh"
(cd "$BUILD" && ctest --output-on-failure -j2 --timeout 300)
(cd "$ROOT/web" && npx vitest run)
KELVRA_BIN="$BUILD/kelvra" node --test --test-concurrency=1 "$ROOT/tests/e2e/"
