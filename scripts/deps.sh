#!/usr/bin/env bash
# Installs every Debian package Vexo needs to build, test and run. Idempotent: when all packages are
# present it touches nothing (no apt-get update).
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config git lld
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
  bubblewrap socat libseccomp-dev
  libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libx11-dev libxext-dev libxrandr-dev libsecret-1-dev
  xvfb openbox xdotool x11-apps x11-utils wmctrl xclip gnome-keyring dbus
  chromium
)

# The web UI is built with node (18 or newer) and npm, and the MCP interoperability tests drive the server
# with the official node client; the browser tests drive Debian's chromium.
node_major="$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)"
if [ "$node_major" -lt 18 ]; then packages+=(nodejs npm); elif ! command -v npm >/dev/null; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The node packages of the web UI and of those tests, exactly as locked; each folder again only when its lock
# changed since its last install.
install_node_packages() {
  local root dir
  root="$(cd "$(dirname "$0")/.." && pwd)"
  for dir in "$root/web" "$root/tests/mcp_interop"; do
    if cmp -s "$dir/package-lock.json" "$dir/node_modules/.installed-lock.json"; then continue; fi
    (cd "$dir" && npm ci --no-audit --no-fund)
    cp "$dir/package-lock.json" "$dir/node_modules/.installed-lock.json"
  done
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
