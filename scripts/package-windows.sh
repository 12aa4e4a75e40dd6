#!/usr/bin/env bash
# Builds the Windows launcher for the community's servers (release configuration) with MinGW-w64
# and Qt cross-built from Debian's sources, and packs what a player unpacks and runs:
#   build/windows-package/corvane-launcher-<version>-windows-x64.zip
# holding the program, Qt's and the MinGW runtime's DLLs, Qt's platform and style plugins and a
# qt.conf; nothing else. Fails when a shipped file needs a DLL that is neither shipped nor part of
# Windows. Extra arguments go to CMake's configure step (the Windows checks build a demo one).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/windows-setup.sh
deps=$(bash scripts/windows-deps.sh)
qt=$(bash scripts/windows-qt.sh)
host=x86_64-w64-mingw32

build_dir=${CORVANE_WINDOWS_PACKAGE_BUILD:-build/windows-release}
out_dir=${CORVANE_WINDOWS_PACKAGE_DIR:-build/windows-package}
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
    --toolchain "$PWD/cmake/mingw-w64-x86_64.cmake" -DCORVANE_WINDOWS_DEPS="$deps" \
    -DCORVANE_WINDOWS_QT="$qt" -DBUILD_TESTING=OFF -DCORVANE_BUILD_BENCHMARKS=OFF \
    "$@" >/dev/null
cmake --build "$build_dir" --target corvane-launcher -j "$(nproc)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
name=corvane-launcher-$version-windows-x64
stage=$out_dir/$name
rm -rf "$stage" "$out_dir/$name.zip"
mkdir -p "$stage/platforms" "$stage/styles"

cp "$build_dir/src/app/corvane-launcher.exe" "$stage/"
for dll in Qt6Core Qt6Gui Qt6Widgets libstdc++-6 libgcc_s_seh-1 libwinpthread-1; do
    cp "$qt/bin/$dll.dll" "$stage/"
done
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
# Plugins beside the program, wherever it is unpacked.
printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\n' >"$stage/qt.conf"
find "$stage" -name '*.exe' -o -name '*.dll' | xargs "$host-strip" --strip-unneeded

# Every DLL a shipped file imports is shipped or is one of Windows' own (as Wine provides them).
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
status=0
while IFS= read -r binary; do
    for dll in $("$host-objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p'); do
        lower=${dll,,}
        if ! find "$stage" -maxdepth 1 -iname "$dll" | grep -q . &&
            [ ! -e "$system_dlls/$lower" ] && [[ "$lower" != api-ms-win-* ]]; then
            echo "package: ${binary#"$stage"/} needs $dll, which is neither shipped nor Windows' own" >&2
            status=1
        fi
    done
done < <(find "$stage" -name '*.exe' -o -name '*.dll')
[ "$status" -eq 0 ]

(cd "$out_dir" && cmake -E tar cf "$name.zip" --format=zip "$name")
unpacked=$(du -sb "$stage" | cut -f1)
zipped=$(stat -c %s "$out_dir/$name.zip")
echo "package: $out_dir/$name.zip ($((zipped / 1024)) KiB; unpacked $((unpacked / 1024)) KiB)"
