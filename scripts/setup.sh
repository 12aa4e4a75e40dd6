#!/usr/bin/env bash
# Installs everything the launcher needs to build, test and run on Debian 12.
# Idempotent: when every package is already there it returns at once.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git ca-certificates openssl dpkg-dev
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    qtkeychain-qt6-dev
    libcurl4-openssl-dev libssl-dev libidn2-dev nlohmann-json3-dev
    libzip-dev zipcmp zipmerge ziptool liblzma-dev libre2-dev
    libgtest-dev libgmock-dev libcpp-httplib-dev
    clang libclang-rt-14-dev llvm ccache
    default-jdk-headless
    fonts-nanum fontconfig
    xvfb xauth x11-utils xdotool
    dbus dbus-bin gnome-keyring libsecret-tools
    lintian desktop-file-utils appstream
)

bash "$(dirname "$0")/install-packages.sh" "${packages[@]}"
