#!/usr/bin/env bash
# The mod synchronisation of a list of 40 files (23 MB, the Forge libraries of the install
# benchmark's mirror) from nginx over TLS on 127.0.0.1, directly and behind the latency relay:
# each request on a connection of its own against the launch's kept connections. Run by hand
# after bench/install_speed/run.sh has made its mirror (see bench/README.md):
#   bash bench/mod_download/run.sh [runs] [extra round trips in ms...]
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

runs=${1:-3}
shift || true
delays=("${@:-0 30 100}")
work=${CORVANE_BENCH_DIR:-/tmp/corvane-install-bench}
direct_port=${CORVANE_BENCH_PORT:-18610}
[ -f "$work/nginx/nginx.conf" ] || { echo "run bench/install_speed/run.sh first" >&2; exit 1; }

export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
cmake -S . -B build/bench-mods -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_LAYERS="net;content" \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench-mods --target bench_mod_sync -j 2 >/dev/null
driver=$repo/build/bench-mods/bench/mod_download/bench_mod_sync

list_dir=$work/mirror/1/minecraft/modserver
mkdir -p "$list_dir"
files=$(cd "$work/mirror" && find maven.minecraftforge.net libraries.minecraft.net -name '*.jar' \
    -size +200k -size -3M 2>/dev/null | sort | head -40)

nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids=($!)
trap 'kill "${pids[@]}" 2>/dev/null || true; wait' EXIT
sleep 0.5
relay_port=$((direct_port + 40))
for delay in ${delays[*]}; do
    port=$direct_port
    if [ "$delay" != 0 ]; then
        python3 bench/install_speed/latency_relay.py "$relay_port" "$direct_port" "$delay" &
        pids+=($!)
        port=$relay_port
        relay_port=$((relay_port + 1))
        sleep 1
    fi
    sed "s#^#https://127.0.0.1:$port/#" <<<"$files" >"$list_dir/mods.txt"
    echo -n "+${delay}ms  "
    "$driver" "https://127.0.0.1:$port" "$work/tls/ca.pem" "$work/mods" "$runs"
done
