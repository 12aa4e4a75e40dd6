#!/usr/bin/env bash
# Installs what the Windows cross build, its package and its checks under Wine need on Debian 12.
# Idempotent: when every package is already there it returns at once.
set -euo pipefail

packages=(g++-mingw-w64-x86-64-posix wine wine64 libz-mingw-w64-dev dpkg-dev cmake ninja-build
    pkg-config default-jdk-headless nlohmann-json3-dev qt6-base-dev qt6-base-dev-tools
    binutils-mingw-w64-x86-64 xvfb xauth x11-utils x11-apps xdotool fonts-nanum python3)
bash "$(dirname "$0")/install-packages.sh" "${packages[@]}"
