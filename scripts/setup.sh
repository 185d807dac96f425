#!/usr/bin/env bash
# Installs every system and npm dependency of Kelvra. Safe to run again:
# apt is only called when a package is missing, npm only when the lock file changed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git lld clang-format
  libboost1.81-dev nlohmann-json3-dev libsimdjson-dev libsqlite3-dev sqlite3 zlib1g-dev
  libre2-dev libssl-dev libutf8proc-dev libfmt-dev libspdlog-dev libexpected-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nodejs npm chromium wrk procps
  libsecret-tools gnome-keyring dbus
)

# A machine may carry Node.js outside Debian's packages; keep it when it is there.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${APT_PACKAGES[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  APT_PACKAGES=("${filtered[@]}")
fi
. "$ROOT/scripts/apt_packages.sh"
install_missing_packages setup "${APT_PACKAGES[@]}"

# npm projects: the front end and the black-box tests.
npm_install() {
  local dir="$1"
  [[ -f "$dir/package.json" ]] || return 0
  local stamp="$dir/node_modules/.kelvra-lock"
  local want
  want="$(sha256sum "$dir/package.json" "$dir/package-lock.json" 2>/dev/null | sha256sum | cut -c1-64)"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then return 0; fi
  echo "setup: npm ci em $dir" >&2
  (cd "$dir" && if [[ -f package-lock.json ]]; then npm ci --no-audit --no-fund --loglevel=error; else npm install --no-audit --no-fund --loglevel=error; fi)
  echo "$want" >"$stamp"
}
npm_install "$ROOT/web"
npm_install "$ROOT/tests/e2e"
