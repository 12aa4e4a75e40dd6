#!/usr/bin/env bash
# A first installation of game version 1.20.1 and Forge 47.4.10 over it from a full-scale mirror
# served by nginx over HTTP/2 and TLS on 127.0.0.1, directly and behind a latency relay, against
# curl fetching the same URLs 16 at a time. Run by hand (see bench/README.md):
#   bash bench/install_speed/run.sh [runs] [extra round trips in ms...]
# CORVANE_BENCH_FORGE=- installs the game version alone.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

runs=${1:-3}
shift || true
delays=("${@:-30}")
work=${CORVANE_BENCH_DIR:-/tmp/corvane-install-bench}
direct_port=${CORVANE_BENCH_PORT:-18610}

command -v nginx >/dev/null || apt-get install -y nginx-light >/dev/null
command -v curl >/dev/null || apt-get install -y curl >/dev/null

# A small release build of the installation library and its driver only.
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_LAYERS="net;gameinstall" \
    -DCORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target install_speed_bench -j 2 >/dev/null
driver=$repo/build/bench/bench/install_speed/install_speed_bench

mkdir -p "$work"
forge=${CORVANE_BENCH_FORGE:-47.4.10}
# The marker names what the mirror holds: an older one (without Forge, or with Forge tools
# that do not run) is written again.
if [ ! -f "$work/mirror-with-running-tools.done" ]; then
    rm -rf "$work/mirror"
    python3 bench/install_speed/make_mirror.py /work/shared/gamemeta "$work/mirror"
    touch "$work/mirror-with-running-tools.done"
fi
if [ ! -f "$work/tls/ca.pem" ]; then
    mkdir -p "$work/tls"
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=127.0.0.1 \
        -addext subjectAltName=IP:127.0.0.1 -keyout "$work/tls/key.pem" \
        -out "$work/tls/ca.pem" 2>/dev/null
fi

mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 1;
error_log $work/nginx/logs/error.log warn;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
    access_log off;
    log_format timing '\$msec \$request_time \$status \$body_bytes_sent \$request_uri';
    types { }
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    # One connection carries a whole installation.
    keepalive_requests 100000;
    client_body_temp_path $work/nginx/tmp;
    server {
        listen 127.0.0.1:$direct_port ssl http2;
        ssl_certificate $work/tls/ca.pem;
        ssl_certificate_key $work/tls/key.pem;
        root $work/mirror;
        access_log $work/nginx/logs/access.log timing;
    }
}
EOF
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)

port_for=()
relay_port=$((direct_port + 1))
for delay in "${delays[@]}"; do
    python3 bench/install_speed/latency_relay.py "$relay_port" "$direct_port" "$delay" &
    pids+=($!)
    port_for+=("$delay:$relay_port")
    relay_port=$((relay_port + 1))
done
sleep 1

log=$work/nginx/logs/access.log
load() { cut -d' ' -f1-3 /proc/loadavg; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Seconds from the first request's start to the last one's end, and the request count.
span_of() {
    awk '{ start = $1 - $2; if (NR == 1 || start < first) first = start;
           if ($1 > last) last = $1; bytes += $4 }
         END { printf "%.3f %d %.1f\n", last - first, NR, bytes / 1e6 }' "$1"
}

printf '%-8s %-9s %8s %8s %8s %7s %8s %8s %8s %8s  %s\n' rtt run install span curl span/curl requests MB \
    recheck rss_mib load
measure() {
    local label=$1 port=$2 base="https://127.0.0.1:$2"
    local spans=() curls=() installs=() rechecks=() residents=()
    for run in $(seq "$runs"); do
        rm -rf "$work/game" "$work/curl-out"
        : >"$log"
        # nginx writes its log line when a request ends; let the last ones land.
        local install recheck resident output
        output=$("$driver" "$base" "$work/tls/ca.pem" "$work/game" 1.20.1 \
            "${CORVANE_BENCH_PARALLEL:-0}" "$forge")
        install=$(cut -d' ' -f1 <<<"$output")
        recheck=$(cut -d' ' -f5 <<<"$output")
        resident=$(cut -d' ' -f6 <<<"$output")
        sleep 0.3
        local figures span requests mb
        figures=$(span_of "$log")
        read -r span requests mb <<<"$figures"
        cp "$log" "$work/launcher-requests.log"

        # The same URLs, each once (a URL the launcher fetched twice counts against it), in the
        # order the launcher asked for them.
        mkdir -p "$work/curl-out"
        awk -v base="$base" '!seen[$5]++ { print "url = \"" base $5 "\"\noutput = \"'"$work"'/curl-out/" NR "\"" }' \
            "$work/launcher-requests.log" >"$work/curl.cfg"
        local start end curl_seconds
        start=$(date +%s.%N)
        curl -s --parallel --parallel-max 16 --http2 --cacert "$work/tls/ca.pem" -K "$work/curl.cfg" \
            2>/dev/null
        end=$(date +%s.%N)
        curl_seconds=$(echo "$end - $start" | bc -l)
        printf '%-8s %-9s %8.2f %8.2f %8.2f %7.2f %8d %8.1f %8.2f %8.1f  %s\n' "$label" "$run" \
            "$install" "$span" "$curl_seconds" "$(echo "$span / $curl_seconds" | bc -l)" \
            "$requests" "$mb" "$recheck" "$resident" "$(load)"
        spans+=("$span")
        rechecks+=("$recheck")
        residents+=("$resident")
        curls+=("$curl_seconds")
        installs+=("$install")
    done
    local m_span m_curl m_install m_recheck m_resident
    m_span=$(printf '%s\n' "${spans[@]}" | median)
    m_curl=$(printf '%s\n' "${curls[@]}" | median)
    m_install=$(printf '%s\n' "${installs[@]}" | median)
    m_recheck=$(printf '%s\n' "${rechecks[@]}" | median)
    m_resident=$(printf '%s\n' "${residents[@]}" | median)
    printf '%-8s %-9s %8.2f %8.2f %8.2f %7.2f %8s %8s %8.2f %8.1f  %s\n' "$label" median "$m_install" \
        "$m_span" "$m_curl" "$(echo "$m_span / $m_curl" | bc -l)" "" "" "$m_recheck" "$m_resident" \
        "$(load)"
}

measure direct "$direct_port"
for entry in "${port_for[@]}"; do
    measure "+${entry%%:*}ms" "${entry##*:}"
done
