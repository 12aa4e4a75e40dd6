#!/usr/bin/env bash
# Cross-builds Qt for 64-bit Windows (MinGW-w64) from Debian's own qt6-base source package, with
# Debian's Linux Qt of the same version as the host tools (moc, rcc, uic are not built again).
# Only what the launcher uses: Core, Gui, Widgets, the Windows platform plugin with its styles,
# and the offscreen platform plugin for the tests. Prints the installed prefix.
#
# The prefix lies in a cache outside the clone, named after a hash of this script and of the
# compiler, so a later run on the same machine reuses it. Needs root for apt. Two jobs at most.
set -euo pipefail

cache_root=${CORVANE_WINDOWS_DEPS_CACHE:-/var/cache/corvane-windows-deps}
host=x86_64-w64-mingw32
jobs=2
# The host tools must be the same Qt version as the source.
qt_version=6.4.2+dfsg-10
host_packages=(qt6-base-dev qt6-base-dev-tools g++-mingw-w64-x86-64-posix dpkg-dev cmake
    ninja-build perl python3)

log() { echo "windows-qt: $*" >&2; }

key=$( (cat "$0"; ${host}-g++-posix --version 2>/dev/null | head -1) | sha256sum | cut -c1-16)
prefix=$cache_root/qt-$key

if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache_root"
exec 9>"$cache_root/.qt.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
rm -rf "$prefix"

missing=()
for package in "${host_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi
installed_host=$(dpkg-query -W -f='${Version}' qt6-base-dev)
if [ "$installed_host" != "$qt_version" ]; then
    log "the host's Qt is $installed_host, but the source is pinned at $qt_version"
    exit 1
fi

bash "$(dirname "$0")/deb-src.sh"

log "building into $prefix (about half an hour of two cores the first time)"
started=$(date +%s)
work=$(mktemp -d /var/tmp/corvane-windows-qt.XXXXXX)
build_log=$cache_root/qt-$key.log
: >"$build_log"
trap 'rm -rf "$work"' EXIT
trap 'log "failed; the end of $build_log:"; tail -n 40 "$build_log" >&2' ERR
cd "$work"

apt-get source -q "qt6-base=$qt_version" >>"$build_log" 2>&1
source_dir=$(find . -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -1)

cat >toolchain.cmake <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER ${host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${host}-g++-posix)
set(CMAKE_RC_COMPILER ${host}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${host})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# - Debian's source has no wintab headers (tablet events) and no Direct2D; DirectWrite's font
#   database needs Direct2D's part in this version, so fonts come through GDI.
# - The bundled FreeType serves the offscreen platform plugin, which the tests use.
# - Everything else the launcher does not use is left out to keep the build short.
mkdir build
(
    cd build
    "../$source_dir/configure" -prefix "$prefix" -release -shared -xplatform win32-g++ \
        -qt-host-path /usr -nomake tests -nomake examples \
        -no-opengl -no-dbus -no-icu -no-direct2d -no-feature-directwrite3 -no-libjpeg \
        -qt-freetype -qt-zlib -qt-pcre -qt-libpng -qt-harfbuzz -qt-doubleconversion \
        -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-concurrent \
        -no-feature-xml -no-feature-testlib -no-feature-tabletevent \
        -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >>"$build_log" 2>&1
    cmake --build . --parallel $jobs >>"$build_log" 2>&1
    cmake --install . >>"$build_log" 2>&1
)

# The MinGW runtime that the DLLs were linked against, beside them, so programs run from here.
cp "$(${host}-g++-posix -print-file-name=libstdc++-6.dll)" \
    "$(${host}-g++-posix -print-file-name=libgcc_s_seh-1.dll)" \
    "/usr/${host}/lib/libwinpthread-1.dll" "$prefix/bin/"

echo "qt6-base $qt_version" >"$prefix/VERSIONS"
touch "$prefix/.complete"
log "done in $(($(date +%s) - started)) s"
echo "$prefix"
