#!/usr/bin/env bash
# The Windows launch check: the Windows launcher, built for the stand-in community on 127.0.0.1
# and packaged as players get it, runs under Wine on a private X display and is used as a player
# uses it, with pointer clicks and typing: the e-mail and password typed, "로그인 정보 저장" ticked,
# "게임 실행" pressed. The launch runs to the game's start: the injector, the sign-in, the game
# version with Windows' rules and natives, the Java runtime for windows-x64 (a stand-in java.exe
# and javaw.exe built here with MinGW), Forge's processors and the mods. The stand-in game
# reports how it was started. Then the launcher is closed and started again, and a second launch
# goes with the entries as the window fills them (the password from the credential store).
# Each check prints a PASS or FAIL line; the last line counts them. Screenshots are kept in
# build/windows-launch-check/screenshots.
#
# The player's Windows: APPDATA is C:\users\사용자 이름\AppData\Roaming, the program is unpacked
# into C:\users\Public\코르베인 런처 and started there (its working folder), the prefix is new
# (so its credential store is empty) and has a Korean font.
#
# What Wine does differently from Windows, and what the check does about it:
# - The credential store is Wine's own: entries live in the prefix's registry
#   (HKCU\Software\Wine\Credential Manager) with the secret encrypted by a key kept beside them, not
#   with DPAPI, and CRED_PERSIST_LOCAL_MACHINE is kept like any other persistence. The check reads
#   the entry back through CredReadW and CredEnumerateW, the interface the launcher uses, so it
#   sees what a Windows program sees, not how Windows would protect it on disk.
# - Wine's file system folds letter case itself over a Linux one that does not; the check looks
#   Windows paths up the same way (windows_launch_checks.py), never by exact Linux names alone.
# - Without a window manager Wine draws no frame: the X window is the client area, and the
#   coordinates below are inside the fixed 950 x 650 window. Closing is Alt+F4, which Wine turns
#   into the window's close command as Windows does.
# - The Unix locale is C.UTF-8, which Wine maps to code page 1252: Korean letters in paths then
#   exist only in UTF-16, as on a Windows whose language is not Korean. A Korean Windows (code
#   page 949) would hide a path passed through the ANSI code page; this one does not.
# - A process ended by another exits with a code under Wine, never by a signal: the stand-in
#   game's end is judged by its report, which it writes whole or not at all.
# Usage: windows-launch-check.sh (from scripts/test-windows.sh, after the Windows tests)
set -euo pipefail
cd "$(dirname "$0")/.."
check_start=$SECONDS

port=${CORVANE_WINDOWS_STANDIN_PORT:-18453}
base=https://127.0.0.1:$port
work=$PWD/build/windows-launch-check
rm -rf "$work"
mkdir -p "$work/screenshots" "$work/programs"
ccache=()
if command -v ccache >/dev/null; then
    ccache=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# The stand-in community is a Linux program built from the test fixtures: CI's sanitizer tree
# has it already; elsewhere a small tree without Qt builds it.
standin_tree=build/test-asan
if [ ! -f "$standin_tree/build.ninja" ]; then
    standin_tree=build/windows-standin-server
    cmake -S . -B "$standin_tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${ccache[@]}" \
        -DCORVANE_QT=OFF -DCORVANE_BUILD_BENCHMARKS=OFF \
        -DCORVANE_LAYERS="net;gameinstall;settings;content;launch" >/dev/null
fi
cmake --build "$standin_tree" --target corvane-standin -j "$(nproc)" >/dev/null
standin=$standin_tree/tools/corvane-standin

# The stand-in's Java for Windows and the player's side of Windows, each one small file.
compile=(x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -s -static -municode -Wall -Wextra -Werror)
"${compile[@]}" -o "$work/programs/java.exe" tools/standin/windows/standin_java.cpp
"${compile[@]}" -mwindows -o "$work/programs/javaw.exe" tools/standin/windows/standin_java.cpp
"${compile[@]}" -o "$work/programs/windows-player.exe" tools/standin/windows/windows_player.cpp

# The launcher as players get it, but for the stand-in: its servers and game mirror on
# 127.0.0.1, and the stand-in's CA named as the Windows program opens it (through drive Z:).
state=$work/standin
CORVANE_WINDOWS_PACKAGE_BUILD=build/windows-standin \
    CORVANE_WINDOWS_PACKAGE_DIR=build/windows-standin-package \
    bash scripts/package-windows.sh -DCORVANE_FILE_SERVER_BASE="$base" \
    -DCORVANE_AUTH_SERVER_BASE="$base" -DCORVANE_GAME_MIRROR="$base" \
    -DCORVANE_CA_BUNDLE:STRING="Z:$state/tls/ca.pem" >"$work/package.log" 2>&1 || {
    tail -n 40 "$work/package.log"
    echo "Windows launch check: the launcher for the stand-in could not be built and packaged"
    exit 1
}
zip=$(realpath "$(ls build/windows-standin-package/corvane-launcher-*-windows-x64.zip | head -1)")
echo "Windows launch check: built in $((SECONDS - check_start)) s"

# From here on a failure is a FAIL line and the check goes on to its count.
set +e
# The launcher finds only what its package brings, and draws with the Windows platform.
unset WINEPATH QT_QPA_PLATFORM QT_QPA_FONTDIR QT_PLUGIN_PATH
passed=0
failed=0
result() {
    if [ "$1" = PASS ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
    echo "Windows launch check: $1 $2"
}
# check <what> <command...>: a PASS or FAIL line after the command's status.
check() {
    local what=$1
    shift
    if "$@"; then result PASS "$what"; else result FAIL "$what"; fi
}
# Counts the PASS and FAIL lines of windows_launch_checks.py, shown with `label`.
count_checks() {
    local label=$1 line
    shift
    while IFS= read -r line; do
        case "$line" in
        PASS\ *) result PASS "$label${line#PASS }" ;;
        FAIL\ *) result FAIL "$label${line#FAIL }" ;;
        RAM\ *) ram=${line#RAM } ;;
        *) echo "$line" ;;
        esac
    done < <(python3 scripts/windows_launch_checks.py "$@" 2>&1 ||
        echo "FAIL the checks ran to their end")
}

mkdir -p "$state"
"$standin" "$state" "$port" "$work/programs" >"$work/standin.log" 2>&1 &
standin_pid=$!

export LC_ALL=C.UTF-8
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source scripts/private-display.sh
xvfb_pid=
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT
start_private_display "$work/xvfb.log"
for _ in $(seq 1 300); do
    grep -q '^ready ' "$work/standin.log" 2>/dev/null && break
    kill -0 "$standin_pid" 2>/dev/null || break
    sleep 0.1
done
check "the stand-in community is up on $base" grep -q '^ready ' "$work/standin.log"

wineboot -i >/dev/null 2>&1
# A Korean font in the prefix, as every Korean Windows has one; the package brings none.
cp /usr/share/fonts/truetype/nanum/NanumGothic.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
drive_c=$WINEPREFIX/drive_c
appdata='C:\users\사용자 이름\AppData\Roaming'
mkdir -p "$drive_c/users/사용자 이름/AppData/Roaming"
mkdir -p "$drive_c/users/Public/코르베인 런처"
(cd "$drive_c/users/Public/코르베인 런처" && cmake -E tar xf "$zip")
name=$(basename "$zip" .zip)
working_folder="C:\\users\\Public\\코르베인 런처\\$name"
held_file='C:\users\Public\런처를 연 프로그램의 파일.txt'
player=$work/programs/windows-player.exe
service='Corvane Minecraft Launcher'
email=demo@corvane.kr
password=corvane-demo
game_folder="$drive_c/users/사용자 이름/AppData/Roaming/.minecraft_custom"
report=$game_folder/windows-game-report.txt

stored=$(wine "$player" credentials 2>&1)
check "the credential store is empty at the start${stored:+ (it holds: $stored)}" \
    test -z "$stored"

# The launcher's window as it is now. xdotool gives up on a search when a window goes away
# under it (Wine makes and drops helper windows as a program starts): each use searches anew.
current_window() {
    xdotool search --onlyvisible --name '^Corvane Minecraft Launcher$' 2>/dev/null | tail -n 1
}
click() {
    xdotool mousemove --window "$(current_window)" "$1" "$2" click 1
}
screenshot() {
    xwd -silent -id "$(current_window)" >"$work/screenshot.xwd" &&
        python3 scripts/xwd_to_png.py "$work/screenshot.xwd" "$work/screenshots/$1.png" &&
        echo "Windows launch check: screenshot $work/screenshots/$1.png"
}
# True once the window has been up as the same X window for a second, within two minutes.
window_settled() {
    local seen= now
    for _ in $(seq 1 240); do
        now=$(current_window)
        [ -n "$now" ] && [ "$now" = "$seen" ] && return 0
        seen=$now
        sleep 0.5
    done
    return 1
}

# Starts the launcher from its folder as the player's desktop would.
start_launcher() {
    wine "$player" start "$appdata" "$working_folder" "$held_file" \
        "$working_folder\\corvane-launcher.exe" >"$work/launcher-$1.log" 2>&1 &
    launcher_pid=$!
    check "launch $1: the window opened" window_settled
    # The notice and the remembered entries are filled in right after the window shows.
    sleep 3
}

# Waits for the stand-in game's report while the launcher is up and shows no second window (an
# error box); keeps a screenshot while the launch runs and one at its end.
wait_for_game() {
    local during_taken= boxed=0
    for _ in $(seq 1 1200); do
        [ -f "$report" ] && break
        kill -0 "$launcher_pid" 2>/dev/null || break
        if [ -z "$during_taken" ] &&
            [ -d "$game_folder/versions" ]; then
            screenshot "launch-$1-during"
            during_taken=1
        fi
        # A second window that stays for two seconds is the error box.
        if [ "$(xdotool search --onlyvisible --name '.' 2>/dev/null | wc -l)" -gt 1 ]; then
            boxed=$((boxed + 1))
            [ "$boxed" -ge 8 ] && break
        else
            boxed=0
        fi
        sleep 0.25
    done
    [ -n "$during_taken" ] || screenshot "launch-$1-during"
    check "launch $1: the game started and wrote its report" test -f "$report"
    sleep 2
    screenshot "launch-$1-end"
}

launcher_ended() {
    ! kill -0 "$launcher_pid" 2>/dev/null
}

close_launcher() {
    click 100 600
    xdotool key alt+F4
    for _ in $(seq 1 60); do
        kill -0 "$launcher_pid" 2>/dev/null || break
        sleep 0.25
    done
    check "launch $1: the window closed on Alt+F4" launcher_ended
    if kill -0 "$launcher_pid" 2>/dev/null; then
        wine taskkill /f /im corvane-launcher.exe >/dev/null 2>&1 || true
        wait "$launcher_pid" 2>/dev/null || true
    fi
}

# The launcher's standard output, which the game shares: the game's greeting and nothing else
# (a console line of the launcher's is a failure it carried on after).
check_console() {
    local log=$work/launcher-$1.log
    check "launch $1: the game's output reached the launcher's standard output" \
        grep -q '^\[데모 게임\] CorvaneDemo님이 접속했습니다. 모드 3개' "$log"
    local other
    other=$(grep -v -e '^start: ' -e '^\[데모 게임\] ' "$log" | head -n 5)
    check "launch $1: the launcher wrote no failure to its console${other:+ (it wrote: $other)}" \
        test -z "$other"
}

check_game() {
    if [ -f "$report" ]; then
        count_checks "launch $1: " game "$WINEPREFIX" "$report" "$appdata" "$working_folder" \
            "$held_file" "$base/index.php/api/yggdrasil" CorvaneDemo "$ram"
    else
        result FAIL "launch $1: how the game was started (no report to check)"
    fi
}

# The first launch: typed and clicked as a player does, with 6 GB chosen on the settings page
# (its menu is worked with the keyboard: its items' places depend on the font).
start_launcher 1
click 42 204
sleep 0.5
click 830 119
sleep 1
xdotool key Down Down Down Return
sleep 0.5
screenshot settings-6gb
click 35 149
sleep 0.5
click 770 141
xdotool type --delay 30 "$email"
click 770 201
xdotool type --delay 30 "$password"
click 700 251
sleep 0.5
screenshot launch-1-filled
click 770 483
wait_for_game 1

ram=
count_checks "launch 1: " settings "$WINEPREFIX" "$appdata" "$email" "$password"
check "launch 1: the settings file keeps the RAM choice made on the settings page (6 GB)" \
    test "$ram" = 6
check_game 1
runtime_bin=$game_folder/runtime/java-runtime-gamma/windows-x64/java-runtime-gamma/bin
same_runtime_programs() {
    cmp -s "$runtime_bin/java.exe" "$work/programs/java.exe" &&
        cmp -s "$runtime_bin/javaw.exe" "$work/programs/javaw.exe"
}
check "launch 1: the runtime for windows-x64 holds the stand-in's java.exe and javaw.exe, byte for byte" \
    same_runtime_programs
# The fixture's processors each add a line to this journal as they finish.
processors_ran() {
    test "$(cat "$game_folder/processors.txt" 2>/dev/null)" = "$(printf 'tools MERGE_MAPPING\nsplit\npatch')"
}
check "launch 1: Forge's client processors ran under Windows, once each, and the server's not" \
    processors_ran
credential=$(wine "$player" credential "$service" 2>&1 | tr -d '\r')
check "the password is in the credential store under \"$service\" for $email" \
    test "$credential" = "$(printf 'user\t%s\nsecret\t%s' "$email" "$password")"
entries=$(wine "$player" credentials 2>&1 | wc -l)
check "the store holds that one entry and no other ($entries)" test "$entries" -eq 1
close_launcher 1
check_console 1
[ -f "$report" ] && mv "$report" "$work/report-1.txt"

# The second launch: the window fills the entries; only the button is pressed.
start_launcher 2
screenshot launch-2-filled
click 770 483
wait_for_game 2
check_game 2
count_checks "launch 2: " settings "$WINEPREFIX" "$appdata" "$email" "$password"
check "launch 2: the settings file still holds 6 GB" test "$ram" = 6
check "launch 2: Forge, installed by launch 1, was not installed again (no processor ran)" processors_ran
close_launcher 2
check_console 2
[ -f "$report" ] && mv "$report" "$work/report-2.txt"

kill "$standin_pid" 2>/dev/null || true
wait "$standin_pid" 2>/dev/null || true
standin_pid=
sign_ins=$(grep -o 'sign-ins accepted [0-9]*, refused [0-9]*' "$work/standin.log" || echo none)
check "both launches signed in with the right password ($sign_ins); the stand-in refuses any other" \
    test "$sign_ins" = "sign-ins accepted 2, refused 0"

count_checks "" leftovers "$drive_c/users" "$drive_c/windows/temp"

if [ "$failed" -gt 0 ]; then
    for log in "$work"/launcher-*.log "$work/standin.log"; do
        echo "== $log"
        tail -n 40 "$log"
    done
else
    # The prefix (some 700 MB) is kept only to look into a failure; the reports, logs and
    # screenshots stay.
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    rm -rf "$WINEPREFIX"
fi
echo "Windows launch check: took $((SECONDS - check_start)) s"
echo "Windows launch check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
