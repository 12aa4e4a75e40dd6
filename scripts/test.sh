#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
# Secret-store tests need a Secret Service: the suite runs inside its own private D-Bus
# session with an unlocked gnome-keyring, so it never touches (or waits on) a desktop keyring.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build_dir=build/test
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_DEMO=ON \
    -DCORVANE_LAYERS="net;gameinstall;settings;content;launch;app" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
bash tests/run_with_keyring.sh \
    ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 600
bash scripts/test-windows.sh
