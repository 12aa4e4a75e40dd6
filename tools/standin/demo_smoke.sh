#!/usr/bin/env bash
# Smoke test of the demo: starts the stand-in community, opens the demo launcher in a real X
# window under Xvfb, types the demo login, presses the launch button and waits until the
# stand-in game reports who signed in. Fails if anything on the way failed.
# Usage: demo_smoke.sh <launcher> <standin> <standin state dir> <port>
set -euo pipefail
launcher=$(realpath "$1")
standin=$(realpath "$2")
state_dir=$(realpath -m "$3")
port=$4

work=$(mktemp -d)
standin_pid=
cleanup() {
    [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$standin" "$state_dir" "$port" >"$work/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 1 300); do
    grep -q '^ready ' "$work/standin.log" 2>/dev/null && break
    kill -0 "$standin_pid" 2>/dev/null || { cat "$work/standin.log"; exit 1; }
    sleep 0.1
done
grep -q '^ready ' "$work/standin.log" || { echo "the stand-in never got ready"; exit 1; }

# The player's home and working directory are fresh, so the whole install runs.
mkdir -p "$work/home" "$work/cwd"
export HOME="$work/home"
export QT_QPA_PLATFORM=xcb
cd "$work/cwd"

cat >"$work/drive.sh" <<'DRIVE'
set -euo pipefail
launcher=$(realpath "$1")
log=$2
"$launcher" >"$log" 2>&1 &
launcher_pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name 'Corvane Minecraft Launcher' | head -n 1)
sleep 1
# Coordinates inside the fixed 950 x 650 window: e-mail entry, password entry, launch button.
xdotool mousemove --window "$window" 770 141 click 1
xdotool type --delay 30 'demo@corvane.kr'
xdotool mousemove --window "$window" 770 201 click 1
xdotool type --delay 30 'corvane-demo'
xdotool mousemove --window "$window" 770 483 click 1
report="$HOME/.minecraft_custom/forge-received.txt"
for _ in $(seq 1 2400); do
    [ -f "$report" ] && grep -q '\[데모 게임\] CorvaneDemo님이 접속했습니다' "$log" && break
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.1
done
kill "$launcher_pid" 2>/dev/null || true
grep -q '\[데모 게임\] CorvaneDemo님이 접속했습니다. 모드 3개' "$log"
DRIVE

if xvfb-run -a -s '-screen 0 1280x800x24' bash "$work/drive.sh" "$launcher" "$work/launcher.log"; then
    grep '\[데모 게임\]' "$work/launcher.log"
    echo "demo smoke test passed"
else
    echo "demo smoke test failed; launcher output:"
    cat "$work/launcher.log" || true
    echo "stand-in output:"
    cat "$work/standin.log"
    exit 1
fi
