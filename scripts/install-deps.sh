#!/usr/bin/env bash
# Installs what building, running and testing ORLO Desktop needs on Debian 12.
# Safe to run repeatedly: it installs only the packages that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache lld pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev
  libsqlite3-dev libspdlog-dev libfmt-dev libsodium-dev libhowardhinnant-date-dev
  libarchive-dev libbrotli-dev brotli libicu-dev libasound2-dev zlib1g-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev libnotify-dev
  libsecret-1-dev gnome-keyring dbus dbus-x11 libglib2.0-bin libre2-dev libjemalloc-dev
  xvfb xauth chromium nodejs npm minisign
  desktop-file-utils appstream lintian dpkg-dev file
  python3-gi gir1.2-gtk-3.0
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from outside Debian's packages; keep whatever node/npm the machine has.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [[ $(id -u) -eq 0 ]] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The interface's tools (Vite, Vitest, the browser tests) need Node.js 20 or newer; Debian 12's
# own nodejs is 18.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if ((node_major < 20)); then
  echo "Node.js 20 or newer is needed to build and test the interface; found $(node --version 2>/dev/null || echo none)." >&2
  echo "Install Node.js 20 or newer and run this again." >&2
  exit 1
fi

if [[ -f ui/package-lock.json ]] && [[ ! -d ui/node_modules || ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
  (cd ui && npm ci --no-audit --no-fund)
fi

# The real MCP tool servers that the tests start as child processes.
if [[ -f tests/mcp/servers/package-lock.json ]] &&
  [[ ! -d tests/mcp/servers/node_modules || tests/mcp/servers/package-lock.json -nt tests/mcp/servers/node_modules/.package-lock.json ]]; then
  (cd tests/mcp/servers && npm ci --no-audit --no-fund)
fi

# The tool-server protocol's conformance suite, with the newer Node it needs (npm package `node`).
if [[ -f tests/mcp/conformance/package-lock.json ]] &&
  [[ ! -d tests/mcp/conformance/node_modules || tests/mcp/conformance/package-lock.json -nt tests/mcp/conformance/node_modules/.package-lock.json ]]; then
  (cd tests/mcp/conformance && npm ci --no-audit --no-fund)
fi

# The sherpa-onnx shared libraries (C interface and ONNX Runtime) that speech loads at run time,
# at the version pinned in third_party/sherpa-onnx/package-lock.json.
if [[ -f third_party/sherpa-onnx/package-lock.json ]] &&
  [[ ! -d third_party/sherpa-onnx/node_modules || third_party/sherpa-onnx/package-lock.json -nt third_party/sherpa-onnx/node_modules/.package-lock.json ]]; then
  (cd third_party/sherpa-onnx && npm ci --no-audit --no-fund)
fi
