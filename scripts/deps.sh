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
  libx11-dev libxext-dev libxrandr-dev libsecret-1-dev
  xvfb openbox xdotool wmctrl xclip gnome-keyring dbus
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
