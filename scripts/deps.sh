#!/usr/bin/env bash
# Installs every Debian package Vexo needs to build, test and run. Idempotent: when all packages are
# present it touches nothing (no apt-get update).
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config git
  libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev
  nlohmann-json3-dev libyaml-dev
  libsqlite3-dev
  libspdlog-dev libfmt-dev
  libpcre2-dev ripgrep
  libssl-dev libcrypt-dev
  zlib1g-dev libarchive-dev libzstd-dev libbrotli-dev
  libstb-dev libhowardhinnant-date-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  bubblewrap socat
  libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libx11-dev libxext-dev libxrandr-dev libsecret-1-dev
  xvfb openbox xdotool x11-apps x11-utils wmctrl xclip gnome-keyring dbus
)

# The MCP interoperability tests drive the server with the official node client: node 18 or newer and npm.
node_major="$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)"
if [ "$node_major" -lt 18 ]; then packages+=(nodejs npm); elif ! command -v npm >/dev/null; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The node packages of those tests, exactly as locked; again only when the lock changed since the last install.
install_node_packages() {
  local dir tests_dir
  tests_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/mcp_interop"
  dir="$tests_dir/node_modules"
  if cmp -s "$tests_dir/package-lock.json" "$dir/.installed-lock.json"; then return 0; fi
  (cd "$tests_dir" && npm ci --no-audit --no-fund)
  cp "$tests_dir/package-lock.json" "$dir/.installed-lock.json"
}

if [ ${#missing[@]} -eq 0 ]; then
  install_node_packages
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_node_packages
