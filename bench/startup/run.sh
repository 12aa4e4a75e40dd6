#!/usr/bin/env bash
# The launcher's start-up against a bare Qt window of the same size and font, on a private
# Xvfb display: time from start to the window mapped, and memory 5 s after start (resident
# and proportional set), median of the runs. Run by hand (see bench/README.md):
#   bash bench/startup/run.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
runs=${1:-9}

# Every program runs in one private D-Bus session with an unlocked Secret Service, so that the
# returning player's start reads a real credential store and all programs see the same bus.
if [ -z "${CORVANE_BENCH_IN_KEYRING:-}" ]; then
    command -v gnome-keyring-daemon >/dev/null || bash scripts/setup.sh >/dev/null
    CORVANE_BENCH_IN_KEYRING=1 exec sh tests/run_with_keyring.sh bash "$0" "$@"
fi

command -v Xvfb >/dev/null || apt-get install -y -q xvfb >/dev/null
command -v xdpyinfo >/dev/null || apt-get install -y -q x11-utils >/dev/null
pkg-config --exists xcb || apt-get install -y -q libxcb1-dev >/dev/null

# The launcher as players get it (release), with its servers on a closed local port so that
# nothing leaves this machine and the notice fails at once; plus the two bench programs.
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
cmake -S . -B build/bench-startup -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCORVANE_FILE_SERVER_BASE=https://127.0.0.1:9 -DCORVANE_AUTH_SERVER_BASE=https://127.0.0.1:9 \
    -DCORVANE_DEMO=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench-startup -j 2 --target corvane-launcher bare_window_bench \
    bare_window_linked_bench remember_login_bench first_frame_bench >/dev/null
launcher=$repo/build/bench-startup/src/app/corvane-launcher
bare=$repo/build/bench-startup/bench/startup/bare_window_bench
# The bare window again, with the launcher's shared libraries loaded but unused.
bare_linked=$repo/build/bench-startup/bench/startup/bare_window_linked_bench
measure=$repo/build/bench-startup/bench/startup/first_frame_bench

work=$(mktemp -d)
display=:${CORVANE_BENCH_DISPLAY:-77}
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
export DISPLAY=$display QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# A fresh home: no settings file, nothing remembered, as on a player's first start; and a
# returning player's home with a remembered login (settings file and credential store).
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME" "$work/returning"
HOME=$work/returning "$repo/build/bench-startup/bench/startup/remember_login_bench" >/dev/null

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
field() { grep -o "$1=[0-9.-]*" | cut -d= -f2; }

programs=(bare bare_linked launcher returning)
for program in "${programs[@]}"; do
    : >"$work/$program.txt"
done
# In turn, so that the machine's load falls on all alike.
for _ in $(seq "$runs"); do
    "$measure" 5 "$bare" >>"$work/bare.txt"
    "$measure" 5 "$bare_linked" >>"$work/bare_linked.txt"
    "$measure" 5 "$launcher" >>"$work/launcher.txt"
    HOME=$work/returning "$measure" 5 "$launcher" >>"$work/returning.txt"
done

printf '%-12s %10s %10s %10s %12s\n' program mapped_ms rss_mib pss_mib dirty_mib
for program in "${programs[@]}"; do
    mapped=$(field mapped_ms <"$work/$program.txt" | median)
    rss=$(field rss_kib <"$work/$program.txt" | median)
    pss=$(field pss_kib <"$work/$program.txt" | median)
    dirty=$(field dirty_kib <"$work/$program.txt" | median)
    awk -v p="$program" -v m="$mapped" -v r="$rss" -v s="$pss" -v o="$dirty" \
        'BEGIN {printf "%-12s %10.1f %10.1f %10.1f %12.1f\n", p, m, r / 1024, s / 1024, o / 1024}'
    eval "${program}_mapped=$mapped ${program}_rss=$rss ${program}_pss=$pss ${program}_dirty=$dirty"
done
ratio() {
    local program=$1 base=$2
    awk -v program="$program" -v base="$base" \
        -v lm="$(eval echo \$${program}_mapped)" -v bm="$(eval echo \$${base}_mapped)" \
        -v lr="$(eval echo \$${program}_rss)" -v br="$(eval echo \$${base}_rss)" \
        -v lp="$(eval echo \$${program}_pss)" -v bp="$(eval echo \$${base}_pss)" \
        -v lo="$(eval echo \$${program}_dirty)" -v bo="$(eval echo \$${base}_dirty)" \
        'BEGIN {printf "%s / %s: mapped %.2f, rss %.2f, pss %.2f, dirty %.2f\n", program, base,
            lm / bm, lr / br, lp / bp, lo / bo}'
}
ratio launcher bare
ratio launcher bare_linked
ratio returning bare
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
