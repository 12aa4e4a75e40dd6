#!/usr/bin/env bash
# Installs what is missing, builds the launcher and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build_dir=build/run
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF \
    -DCORVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" --target corvane-launcher -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "이 컴퓨터에는 화면(DISPLAY)이 없어 런처 창을 열 수 없습니다." >&2
    echo "No display here: run this from a desktop session (or under xvfb-run)." >&2
    exit 1
fi
exec "$build_dir/src/app/corvane-launcher"
