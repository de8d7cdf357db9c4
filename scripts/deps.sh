#!/bin/bash
# Installs what a fresh Debian 12 machine lacks to build, test and run LuMo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libgl-dev
  qt6-websockets-dev          # benchmark comparison only
  zlib1g-dev libsecret-1-dev
  libsimdjson-dev             # the feed's item frames
  libssl-dev                  # the research store's HMAC-SHA256, PBKDF2 and SHA-256
  libbenchmark-dev
  clang-14 libclang-rt-14-dev # the libFuzzer targets
  gnome-keyring dbus dbus-user-session  # the secret store tests
  openssl                     # throwaway test certificates
  fonts-noto-cjk              # the Chinese user interface
  qt6-translations-l10n       # Qt's own dialog and button texts in Chinese
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good  # Qt Multimedia's audio backend
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js with npm runs the local odds server; keep an existing installation.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

(cd "$(dirname "$0")/../tools/odds-server" && npm ci --no-audit --no-fund --loglevel=error)
