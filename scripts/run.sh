#!/usr/bin/env bash
# Installs what is missing, builds, and starts kelvra (arguments go to kelvra).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh" kelvra
exec "${KELVRA_BUILD_DIR:-$ROOT/build}/kelvra" "$@"
