#!/usr/bin/env bash
# A first installation of game version 1.20.1 and Forge 47.4.10 over it from a full-scale mirror
# served by nginx over HTTP/2 and TLS on 127.0.0.1, directly and behind a latency relay, against
# curl fetching the same URLs 16 at a time; then a whole cold launch (injector, sign-in, the
# installation, 40 mods, the game's start) from the same nginx, against curl fetching its URLs.
# Run by hand (see bench/README.md):
#   bash bench/install_speed/run.sh [runs] [line...]
# A line is an extra round trip in ms ("30"), or one with a rate cap shared by all connections
# ("30@100": 30 ms and 100 Mbit/s); on a capped line the installation alone is timed, against
# the line's own time for its bytes.
# CORVANE_BENCH_FORGE=- installs the game version alone; CORVANE_BENCH_ASSETS=10 uses a mirror
# whose asset index names ten times the objects; CORVANE_BENCH_BUILD names a build tree whose
# drivers are used as they are (another commit's, built there beforehand).
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

runs=${1:-3}
shift || true
lines=("${@:-30}")
work=${CORVANE_BENCH_DIR:-/tmp/corvane-install-bench}
direct_port=${CORVANE_BENCH_PORT:-18610}
asset_times=${CORVANE_BENCH_ASSETS:-1}

command -v nginx >/dev/null || apt-get install -y nginx-light >/dev/null
command -v curl >/dev/null || apt-get install -y curl >/dev/null

# A small release build of the installation library and its drivers only.
build=${CORVANE_BENCH_BUILD:-}
if [ -z "$build" ]; then
    build=$repo/build/bench
    export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCORVANE_LAYERS="net;gameinstall;content;launch" -DBUILD_TESTING=OFF >/dev/null
    cmake --build build/bench --target install_speed_bench cold_launch_bench -j 2 >/dev/null
fi
driver=$build/bench/install_speed/install_speed_bench
launch_driver=$build/bench/install_speed/cold_launch_bench

mkdir -p "$work"
forge=${CORVANE_BENCH_FORGE:-47.4.10}
mirror=$work/mirror
[ "$asset_times" = 1 ] || mirror=$work/mirror-x$asset_times
# The marker names what the mirror holds: an older one (without Forge, with Forge tools that
# do not run, or without Forge's promotions for the launch's lookup) is written again.
if [ ! -f "$mirror-with-forge-lookup.done" ]; then
    rm -rf "$mirror"
    python3 bench/install_speed/make_mirror.py /work/shared/gamemeta "$mirror" "$asset_times"
    touch "$mirror-with-forge-lookup.done"
fi
# What the launcher knows of 1.20.1 beforehand (its JSON and asset index, asked for beside the
# manifest), here the mirror's own as the launcher knows the published ones; "-" for nothing.
if [ -z "${CORVANE_BENCH_KNOWN:-}" ]; then
    CORVANE_BENCH_KNOWN=$(python3 - "$mirror" <<'EOF'
import json, sys
mirror = sys.argv[1]
def read(url):
    return open(mirror + "/" + url.split("://", 1)[1], "rb").read()
manifest = json.loads(read("https://piston-meta.mojang.com/mc/game/version_manifest_v2.json"))
entry = next(e for e in manifest["versions"] if e["id"] == "1.20.1")
index = json.loads(read(entry["url"]))["assetIndex"]
print("1.20.1", entry["url"], entry["sha1"], index["url"], index["sha1"])
EOF
    )
fi
export CORVANE_BENCH_KNOWN

if [ ! -f "$work/tls/ca.pem" ]; then
    mkdir -p "$work/tls"
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=127.0.0.1 \
        -addext subjectAltName=IP:127.0.0.1 -keyout "$work/tls/key.pem" \
        -out "$work/tls/ca.pem" 2>/dev/null
fi

# The community's file server and authentication server live under /community of the same
# nginx: a notice, an injector (a jar of the mirror's size class), 40 mods (jars of the mirror
# between 200 KiB and 3 MiB, 23 MB, linked under names of their own so that curl does not count
# them as the installation's files; the list is written per port below, since it names the
# port) and a fixed authenticate answer.
community=$mirror/community
rm -rf "$community"
mkdir -p "$community/1/minecraft/modserver" "$community/1/orvel" "$community/mods"
echo "벤치마크 공지" >"$community/1/minecraft/modserver/update.txt"
mod_names=()
number=0
while read -r file; do
    number=$((number + 1))
    name=$(printf 'mod%02d-%s' "$number" "$(basename "$file")")
    ln "$mirror/$file" "$community/mods/$name"
    mod_names+=("community/mods/$name")
done < <(cd "$mirror" && find maven.minecraftforge.net libraries.minecraft.net \
    -name '*.jar' -size +200k -size -3M 2>/dev/null | sort | head -40)
injector_source=$(cd "$mirror" && find libraries.minecraft.net -name '*.jar' -size +300k \
    -size -400k | sort | head -1)
ln "$mirror/$injector_source" "$community/1/orvel/authlib-injector.jar"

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
        # As the game's and Forge's hosts answer: nginx before 1.23.4 leaves TLS 1.3 off, and
        # TLS 1.2 costs every new connection a second round trip for its handshake.
        ssl_protocols TLSv1.2 TLSv1.3;
        root $mirror;
        access_log $work/nginx/logs/access.log timing;
        location = /community/index.php/api/yggdrasil/authserver/authenticate {
            default_type application/json;
            return 200 '{"accessToken":"bench-access-token","selectedProfile":{"id":"7b2f9c1d4e5a46b8a0c3d2e1f0a9b8c7","name":"bench"}}';
        }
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
for line in "${lines[@]}"; do
    delay=${line%%@*}
    rate=0
    [ "$line" = "$delay" ] || rate=${line#*@}
    python3 bench/install_speed/latency_relay.py "$relay_port" "$direct_port" "$delay" \
        --rate "$rate" --log "$work/connections-$relay_port.log" &
    pids+=($!)
    port_for+=("$line:$relay_port")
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

# Seconds that curl takes for the URLs of a log, each once (a URL the launcher fetched twice
# counts against it), in the order the launcher asked for them; the authenticate call, a POST,
# is left out.
curl_seconds_for() {
    rm -rf "$work/curl-out"
    mkdir -p "$work/curl-out"
    awk -v base="$2" '$5 !~ /authserver/ && !seen[$5]++ {
            print "url = \"" base $5 "\"\noutput = \"'"$work"'/curl-out/" NR "\"" }' \
        "$1" >"$work/curl.cfg"
    local start end
    sync
    start=$(date +%s.%N)
    curl -s --parallel --parallel-max 16 --http2 --cacert "$work/tls/ca.pem" -K "$work/curl.cfg" \
        2>/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# Seconds that the 40 mods take one after another on one warm connection, as the launch fetches
# them: curl asks for the mod list first (its connection's set-up is not counted) and then for
# each mod over HTTP/1.1, the launcher's protocol for them. This is what the mods cost on the
# line, each one round trip and the relay's delivery of its bytes.
mods_seconds_for() {
    local args=(-s --http1.1 --cacert "$work/tls/ca.pem" -w '%{time_total}\n'
        -o /dev/null "$1/community/1/minecraft/modserver/mods.txt")
    local name
    for name in "${mod_names[@]}"; do args+=(-o /dev/null "$1/$name"); done
    curl "${args[@]}" | awk 'NR > 1 { total += $1 } END { printf "%.3f\n", total }'
}

# Connections the relay on `port` accepted since the last call; "-" without a relay.
connections_since() {
    local file=$work/connections-$1.log count=-
    if [ -f "$file" ]; then
        count=$(wc -l <"$file")
        : >"$file"
    fi
    echo "$count"
}

# With CORVANE_BENCH_TRACE set: the files the installation's chain waits for, each with the
# time its answer went out (nginx's log, from the first request's end): every round trip
# between two of them is one the chain paid for.
critical_path() {
    [ -n "${CORVANE_BENCH_TRACE:-}" ] || return 0
    echo "  $2:"
    sort -n "$1" | awk '
        NR == 1 { first = $1 }
        function at(what) { printf "    %7.3f s  %s\n", $1 - first, what }
        $5 ~ /authenticate$/ && !a++ { at("sign-in answered") }
        $5 ~ /authlib-injector.jar$/ && !ij++ { at("injector") }
        $5 ~ /promotions_slim.json$/ && !p++ { at("Forge promotions (the lookup)") }
        $5 ~ /version_manifest_v2.json$/ && !m++ { at("version manifest") }
        $5 ~ /packages\/.*\/1.20.1.json$/ && !v++ { at("version JSON") }
        $5 ~ /installer.jar.sha1$/ && !s++ { at("Forge installer .sha1") }
        $5 ~ /installer.jar$/ && !j++ { at("Forge installer") }
        $5 ~ /packages\/.*\/5.json$/ && !i++ { at("asset index") }
        $5 ~ /java-runtime.*all.json$/ && !r++ { at("runtime index") }
        $5 ~ /packages\/.*\/manifest.json$/ && !rm++ { at("runtime manifest") }
        $5 ~ /^\/launcher.mojang.com\// && !rf++ { at("first runtime file") }
        $5 ~ /^\/resources.download.minecraft.net\// && !o++ { at("first asset object") }
        $5 ~ /modserver\/mods.txt$/ && !ml++ { at("mod list") }
        $5 ~ /^\/community\/mods\// && !md++ { at("first mod") }
        { last = $1 }
        END { printf "    %7.3f s  last request\n", last - first }'
}

printf '%-13s %-6s %8s %8s %8s %7s %8s %8s %8s %8s %8s %6s %5s %8s %8s %8s %6s %8s %7s %7s %7s  %s\n' \
    line run install span curl span/curl requests MB recheck rss_mib peak_mib cpu_s conns launch \
    l_curl lau/curl l_conn l_peak mods_c i_over l_over load
# The direct line's medians, which the other lines are set against.
direct_install=
direct_launch=
direct_mods=
# Over direct: the installation's seconds, and the launch's less the mods' own (`mods_c`).
overs() {
    if [ -z "$direct_install" ]; then
        printf '%7s %7s' - -
        return
    fi
    printf '%7.2f %7.2f' "$(echo "$1 - $direct_install" | bc -l)" \
        "$(echo "$2 - $direct_launch - ($3 - $direct_mods)" | bc -l)"
}
measure() {
    local label=$1 port=$2 base="https://127.0.0.1:$2" capped=$3
    local spans=() curls=() installs=() rechecks=() residents=() launches=() launch_curls=()
    local peaks=() cpus=() launch_peaks=() mods=()
    printf "$base/%s\n" "${mod_names[@]}" >"$community/1/minecraft/modserver/mods.txt"
    for run in $(seq "$runs"); do
        rm -rf "$work/game"
        : >"$log"
        # Each step starts with the disk written back: the step before it wrote some 800 MB,
        # and the launcher's flushes of its small files would otherwise wait behind them.
        sync
        connections_since "$port" >/dev/null
        local install recheck resident peak cpu conns output
        output=$("$driver" "$base" "$work/tls/ca.pem" "$work/game" 1.20.1 \
            "${CORVANE_BENCH_PARALLEL:-0}" "$forge")
        install=$(cut -d' ' -f1 <<<"$output")
        recheck=$(cut -d' ' -f5 <<<"$output")
        resident=$(cut -d' ' -f6 <<<"$output")
        peak=$(cut -d' ' -f7 <<<"$output")
        cpu=$(cut -d' ' -f8 <<<"$output")
        conns=$(connections_since "$port")
        # nginx writes its log line when a request ends; let the last ones land.
        sleep 0.3
        local figures span requests mb
        figures=$(span_of "$log")
        read -r span requests mb <<<"$figures"
        cp "$log" "$work/launcher-requests.log"
        peaks+=("$peak")
        cpus+=("$cpu")
        installs+=("$install")
        spans+=("$span")
        if [ -n "$capped" ]; then
            # The line's own time for those bytes is the measure (curl's would be no less):
            # its column stands where curl's does.
            local line_seconds
            line_seconds=$(echo "$mb * 8 / $capped" | bc -l)
            printf '%-13s %-6s %8.2f %8.2f %8.2f %7.2f %8d %8.1f %8s %8.1f %8.1f %6.2f %5s  %s\n' \
                "$label" "$run" "$install" "$span" "$line_seconds" \
                "$(echo "$install / $line_seconds" | bc -l)" "$requests" "$mb" "" "$resident" \
                "$peak" "$cpu" "$conns" "$(load)"
            critical_path "$work/launcher-requests.log" installation
            continue
        fi

        local curl_seconds
        curl_seconds=$(curl_seconds_for "$work/launcher-requests.log" "$base")

        # The whole cold launch, into folders of its own, and curl on its URLs.
        rm -rf "$work/launch-game" "$work/launch-work"
        mkdir -p "$work/launch-game" "$work/launch-work"
        : >"$log"
        sync
        local launch launch_curl launch_output launch_conns launch_peak
        connections_since "$port" >/dev/null
        launch_output=$("$launch_driver" "$base" "$work/tls/ca.pem" "$work/launch-game" \
            "$work/launch-work")
        launch=$(cut -d' ' -f1 <<<"$launch_output")
        launch_peak=$(cut -d' ' -f5 <<<"$launch_output")
        launch_conns=$(connections_since "$port")
        sleep 0.3
        cp "$log" "$work/launch-requests.log"
        launch_curl=$(curl_seconds_for "$work/launch-requests.log" "$base")
        local mods_curl
        mods_curl=$(mods_seconds_for "$base")
        printf '%-13s %-6s %8.2f %8.2f %8.2f %7.2f %8d %8.1f %8.2f %8.1f %8.1f %6.2f %5s %8.2f %8.2f %8.2f %6s %8.1f %7.2f %s  %s\n' \
            "$label" "$run" "$install" "$span" "$curl_seconds" \
            "$(echo "$span / $curl_seconds" | bc -l)" "$requests" "$mb" "$recheck" "$resident" \
            "$peak" "$cpu" "$conns" "$launch" "$launch_curl" \
            "$(echo "$launch / $launch_curl" | bc -l)" "$launch_conns" "${launch_peak:-0}" \
            "$mods_curl" "$(overs "$install" "$launch" "$mods_curl")" "$(load)"
        critical_path "$work/launcher-requests.log" installation
        critical_path "$work/launch-requests.log" "cold launch"
        launches+=("$launch")
        launch_peaks+=("${launch_peak:-0}")
        launch_curls+=("$launch_curl")
        mods+=("$mods_curl")
        rechecks+=("$recheck")
        residents+=("$resident")
        curls+=("$curl_seconds")
    done
    local m_peak m_cpu
    m_peak=$(printf '%s\n' "${peaks[@]}" | median)
    m_cpu=$(printf '%s\n' "${cpus[@]}" | median)
    if [ -n "$capped" ]; then
        printf '%-13s %-6s %8.2f %8.2f %8s %7s %8s %8s %8s %8s %8.1f %6.2f  %s\n' "$label" median \
            "$(printf '%s\n' "${installs[@]}" | median)" "$(printf '%s\n' "${spans[@]}" | median)" \
            "" "" "" "" "" "" "$m_peak" "$m_cpu" "$(load)"
        return
    fi
    local m_span m_curl m_install m_recheck m_resident m_launch m_launch_curl m_mods
    m_span=$(printf '%s\n' "${spans[@]}" | median)
    m_curl=$(printf '%s\n' "${curls[@]}" | median)
    m_install=$(printf '%s\n' "${installs[@]}" | median)
    m_recheck=$(printf '%s\n' "${rechecks[@]}" | median)
    m_resident=$(printf '%s\n' "${residents[@]}" | median)
    m_launch=$(printf '%s\n' "${launches[@]}" | median)
    m_launch_curl=$(printf '%s\n' "${launch_curls[@]}" | median)
    m_mods=$(printf '%s\n' "${mods[@]}" | median)
    printf '%-13s %-6s %8.2f %8.2f %8.2f %7.2f %8s %8s %8.2f %8.1f %8.1f %6.2f %5s %8.2f %8.2f %8.2f %6s %8.1f %7.2f %s  %s\n' \
        "$label" median "$m_install" "$m_span" "$m_curl" "$(echo "$m_span / $m_curl" | bc -l)" "" "" \
        "$m_recheck" "$m_resident" "$m_peak" "$m_cpu" "" "$m_launch" "$m_launch_curl" \
        "$(echo "$m_launch / $m_launch_curl" | bc -l)" "" \
        "$(printf '%s\n' "${launch_peaks[@]}" | median)" "$m_mods" \
        "$(overs "$m_install" "$m_launch" "$m_mods")" "$(load)"
    if [ -z "$direct_install" ]; then
        direct_install=$m_install
        direct_launch=$m_launch
        direct_mods=$m_mods
    fi
}

measure direct "$direct_port" ""
for entry in "${port_for[@]}"; do
    line=${entry%:*}
    if [ "$line" = "${line%%@*}" ]; then
        measure "+${line}ms" "${entry##*:}" ""
    else
        measure "+${line%%@*}ms@${line#*@}M" "${entry##*:}" "${line#*@}"
    fi
done
