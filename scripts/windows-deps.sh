#!/usr/bin/env bash
# Builds the libraries that Debian does not ship for MinGW-w64, statically, from Debian's own
# source packages at pinned versions, into a cache folder outside the clone. Prints the folder.
#
# The folder's name is a hash of this script (which holds the versions and build options), so
# a later run on the same machine reuses it and any change here builds a fresh one.
# Needs root for apt (deb-src entry, source downloads); builds with at most two jobs.
set -euo pipefail

cache_root=${CORVANE_WINDOWS_DEPS_CACHE:-/var/cache/corvane-windows-deps}
host=x86_64-w64-mingw32
jobs=2

# package  preferred version  fallback versions (the main suite's, for when a security
# source answers 404).
pins=(
    "xz-utils 5.4.1-1+deb12u2 5.4.1-1+deb12u1"
    "libzip 1.7.3-1"
    "openssl 3.0.22-1~deb12u2 3.0.20-1~deb12u2"
    "curl 7.88.1-10+deb12u15"
    "googletest 1.12.1-0.2"
    "re2 20220601+dfsg-1"
    "cpp-httplib 0.11.4+ds-1+deb12u1"
)
json_package=nlohmann-json3-dev
# Tools the source builds need besides the cross compiler.
build_tools=(dpkg-dev perl python3 python3-six unicode-data cmake ninja-build make $json_package)

log() { echo "windows-deps: $*" >&2; }

key=$( (cat "$0"; ${host}-gcc-posix --version 2>/dev/null | head -1) | sha256sum | cut -c1-16)
prefix=$cache_root/$key

if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache_root"
exec 9>"$cache_root/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
rm -rf "$prefix"
log "building into $prefix (takes a while the first time)"
started=$(date +%s)

bash "$(dirname "$0")/deb-src.sh"

missing=()
for package in "${build_tools[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

work=$(mktemp -d /var/tmp/corvane-windows-deps.XXXXXX)
build_log=$cache_root/$key.log
: >"$build_log"
trap 'rm -rf "$work"' EXIT
trap 'log "failed; the end of $build_log:"; tail -n 40 "$build_log" >&2' ERR
cd "$work"

# Unpacks a source package into ./<package> and records the version taken.
fetch() {
    local package=$1
    shift
    local version
    for version in "$@"; do
        mkdir -p "dl-$package"
        if (cd "dl-$package" && apt-get source -q "$package=$version" >/dev/null 2>&1); then
            local dir
            dir=$(find "dl-$package" -mindepth 1 -maxdepth 1 -type d | head -1)
            mv "$dir" "$package"
            rm -rf "dl-$package"
            echo "$package $version" >>"$work/versions"
            log "source $package $version"
            return 0
        fi
        log "source $package $version not available, trying the next version"
        rm -rf "dl-$package"
    done
    log "no pinned version of $package could be fetched"
    return 1
}

for pin in "${pins[@]}"; do
    # shellcheck disable=SC2086
    fetch $pin
done

export CC=${host}-gcc-posix CXX=${host}-g++-posix AR=${host}-ar RANLIB=${host}-ranlib
export RC=${host}-windres
export CFLAGS="-O2" CXXFLAGS="-O2"
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"

cmake_cross=(
    -G Ninja -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_RC_COMPILER="$RC"
    -DCMAKE_FIND_ROOT_PATH="$prefix;/usr/$host"
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib
    -DBUILD_SHARED_LIBS=OFF
)

# --- zlib: Debian's MinGW build, static library only -------------------------------------------
cp "/usr/$host/include/zlib.h" "/usr/$host/include/zconf.h" "$prefix/include/"
cp "/usr/$host/lib/libz.a" "$prefix/lib/"
cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
Name: zlib
Description: zlib compression library
Version: $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
Libs: -L\${prefix}/lib -lz
Cflags: -I\${prefix}/include
EOF
echo "libz-mingw-w64-dev $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)" >>"$work/versions"

# --- liblzma ----------------------------------------------------------------------------------
(
    cd xz-utils
    ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
        --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
        --disable-scripts --disable-doc --disable-nls >>"$build_log" 2>&1
    make -s -j$jobs -C src/liblzma install >>"$build_log" 2>&1
)
# A static liblzma must be declared as such to its users on Windows.
sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DLZMA_API_STATIC/' "$prefix/lib/pkgconfig/liblzma.pc"
log "liblzma done"

# --- libzip (deflate only) --------------------------------------------------------------------
cmake -S libzip -B libzip/build "${cmake_cross[@]}" \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >>"$build_log" 2>&1
cmake --build libzip/build -j$jobs >>"$build_log" 2>&1
cmake --install libzip/build >>"$build_log" 2>&1
sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DZIP_STATIC/' "$prefix/lib/pkgconfig/libzip.pc"
log "libzip done"

# --- OpenSSL: libraries and headers only -------------------------------------------------------
(
    cd openssl
    ./Configure mingw64 --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" \
        no-shared no-tests no-dso no-module no-engine no-legacy no-apps no-docs \
        no-comp no-idea no-mdc2 no-rc5 no-camellia no-seed no-sm2 no-sm3 no-sm4 no-aria \
        no-whirlpool no-srp no-gost -O2 >>"$build_log" 2>&1 ||
        ./Configure mingw64 --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" \
            no-shared no-tests no-dso no-module no-engine no-legacy \
            no-comp no-idea no-mdc2 no-rc5 no-camellia no-seed no-sm2 no-sm3 no-sm4 no-aria \
            no-whirlpool no-srp no-gost -O2 >>"$build_log" 2>&1
    make -s -j$jobs build_libs >>"$build_log" 2>&1
    make -s install_dev >>"$build_log" 2>&1
)
log "openssl done"

# --- curl: HTTP and HTTPS only, OpenSSL backend -----------------------------------------------
cmake -S curl -B curl/build "${cmake_cross[@]}" \
    -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DHTTP_ONLY=ON -DCURL_ZLIB=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_NTLM=ON \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF \
    >>"$build_log" 2>&1
cmake --build curl/build -j$jobs >>"$build_log" 2>&1
cmake --install curl/build >>"$build_log" 2>&1
log "curl done"

# --- GoogleTest -------------------------------------------------------------------------------
cmake -S googletest -B googletest/build "${cmake_cross[@]}" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    >>"$build_log" 2>&1
cmake --build googletest/build -j$jobs >>"$build_log" 2>&1
cmake --install googletest/build >>"$build_log" 2>&1
log "googletest done"

# --- RE2 (this version needs no abseil) ---------------------------------------------------------
# Debian's source leaves out the generated tables; they are made again from Debian's Unicode data.
(
    cd re2
    perl re2/make_perl_groups.pl >re2/perl_groups.cc
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc
)
cmake -S re2 -B re2/build "${cmake_cross[@]}" -DRE2_BUILD_TESTING=OFF >>"$build_log" 2>&1
cmake --build re2/build -j$jobs >>"$build_log" 2>&1
cmake --install re2/build >>"$build_log" 2>&1
cat >"$prefix/lib/pkgconfig/re2.pc" <<EOF
prefix=$prefix
Name: re2
Description: RE2 is a fast, safe, thread-friendly regular expression engine.
Version: 20220601
Libs: -L\${prefix}/lib -lre2
Cflags: -I\${prefix}/include
EOF
log "re2 done"

# --- cpp-httplib: the single header -----------------------------------------------------------
cp cpp-httplib/httplib.h "$prefix/include/"
cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$prefix
Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (header only)
Version: $(grep -m1 -o 'CPPHTTPLIB_VERSION "[^"]*"' cpp-httplib/httplib.h | cut -d'"' -f2)
Requires: openssl zlib
Libs: -lws2_32 -lcrypt32
Cflags: -I\${prefix}/include -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT
EOF

# --- nlohmann/json: a copy of the headers and CMake package, so nothing points at /usr ---------
cp -r /usr/include/nlohmann "$prefix/include/"
mkdir -p "$prefix/share/cmake"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
echo "$json_package $(dpkg-query -W -f='${Version}' $json_package)" >>"$work/versions"

cp "$work/versions" "$prefix/VERSIONS"
touch "$prefix/.complete"
log "done in $(($(date +%s) - started)) s"
echo "$prefix"
