#!/usr/bin/env bash
# Start-up check of the Windows package, as a player's machine would see it: the zip is unpacked
# alone into a folder with Korean letters and spaces in a new Wine prefix (nothing else
# installed), the program is started on a private X display, and its window titled
# "Corvane Minecraft Launcher" must open at 950 x 650 and stay up. A screenshot is kept.
# Usage: check-windows-package.sh <zip> [screenshot.png]
set -euo pipefail
cd "$(dirname "$0")/.."

zip=$(realpath "$1")
screenshot=$(realpath -m "${2:-build/windows-package/startup-screenshot.png}")
work=$(realpath -m build/windows-package/startup-check)
rm -rf "$work"
mkdir -p "$work" "$(dirname "$screenshot")"

export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source scripts/private-display.sh
xvfb_pid=
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
start_private_display "$work/xvfb.log"

wineboot -i >/dev/null 2>&1
# A Korean font in the prefix, as every Korean Windows has one; the package brings none.
cp /usr/share/fonts/truetype/nanum/NanumGothic.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
folder="$WINEPREFIX/drive_c/users/Public/내 게임 런처"
mkdir -p "$folder"
(cd "$folder" && cmake -E tar xf "$zip")
program=$(find "$folder" -name corvane-launcher.exe | head -1)
[ -n "$program" ] || { echo "startup check: no corvane-launcher.exe in the package" >&2; exit 1; }

(cd "$(dirname "$program")" && exec wine corvane-launcher.exe >"$work/launcher.log" 2>&1) &
launcher_pid=$!
# Ended by wineserver at the end; the shell need not report it.
disown "$launcher_pid"

# A check that fails is a FAIL line, and the output below is shown: not an exit at the test.
set +e
failures=0
check() {
    if [ "$1" -eq 0 ]; then
        echo "startup check: PASS $2"
    else
        echo "startup check: FAIL $2"
        failures=$((failures + 1))
    fi
}

window=$(timeout 120 xdotool search --sync --onlyvisible --name '^Corvane Minecraft Launcher$' |
    head -n 1 || true)
[ -n "$window" ]
check $? "the window titled \"Corvane Minecraft Launcher\" opened"
if [ -n "$window" ]; then
    # Wine draws no frame without a window manager: the X window is the client area.
    size=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
    [ "$size" = "950x650" ]
    check $? "the window is 950 x 650 (it is $size)"
    sleep 5
    kill -0 "$launcher_pid" 2>/dev/null && xwininfo -id "$window" >/dev/null 2>&1
    check $? "the window is still up 5 s later"
    xwd -silent -id "$window" >"$work/window.xwd"
    python3 scripts/xwd_to_png.py "$work/window.xwd" "$screenshot"
    echo "startup check: screenshot $screenshot"
fi
if [ "$failures" -gt 0 ]; then
    echo "startup check: the program's output:" >&2
    cat "$work/launcher.log" >&2
    exit 1
fi
