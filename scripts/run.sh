#!/usr/bin/env bash
# Installs what is missing, builds a demo launcher and opens it against a stand-in community on
# this machine (notice, mods, sign-in and a small demo game), which stops when the window closes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

build_dir="$root/build/demo"
port=18443
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_DEMO=ON \
    -DCORVANE_DEMO_PORT=$port -DCORVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" --target corvane-launcher corvane-standin -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "이 컴퓨터에는 화면(DISPLAY)이 없어 런처 창을 열 수 없습니다." >&2
    echo "No display here: run this from a desktop session, or under 'xvfb-run -a'." >&2
    exit 1
fi

log="$build_dir/standin.log"
"$build_dir/tools/corvane-standin" "$build_dir/standin" "$port" >"$log" 2>&1 &
standin_pid=$!
trap 'kill "$standin_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 300); do
    grep -q '^ready ' "$log" 2>/dev/null && break
    kill -0 "$standin_pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
done

# The demo plays in its own home folder, so it never touches a real game directory.
mkdir -p "$build_dir/home" "$build_dir/work"
echo "데모 계정으로 로그인하세요 — 이메일: demo@corvane.kr  비밀번호: corvane-demo"
echo "Sign in with the demo account: demo@corvane.kr / corvane-demo"
cd "$build_dir/work"
HOME="$build_dir/home" "$build_dir/src/app/corvane-launcher"
