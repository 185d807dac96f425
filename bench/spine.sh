#!/usr/bin/env bash
# Whole-process figures of the server: start-up time on an existing database,
# idle memory, and GET /api/health throughput with wrk (2 threads, 32
# keep-alive connections). Run after ./scripts/build.sh.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KELVRA_BUILD_DIR:-$ROOT/build}"
KELVRA="$BUILD/kelvra"
DATA="$(mktemp -d)"
PORT="${PORT:-17917}"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$DATA"' EXIT

# An existing database: start once so the schema is there.
"$KELVRA" --no-open --data "$DATA" --addr "127.0.0.1:$PORT" 2>/dev/null &
sleep 0.5; kill $! ; wait $! 2>/dev/null || true

"$BUILD/bench/startup_probe" "$KELVRA" "$DATA" "$PORT" 20

"$KELVRA" --no-open --data "$DATA" --addr "127.0.0.1:$PORT" 2>/dev/null &
sleep 0.3
command -v wrk >/dev/null || { echo "wrk não instalado (apt-get install wrk)"; exit 0; }
wrk -t2 -c32 -d10s --latency "http://127.0.0.1:$PORT/api/health" | grep -E 'Requests/sec|99%|50%'
