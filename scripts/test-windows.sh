#!/usr/bin/env bash
# Cross-builds every layer, the window included, and their tests for 64-bit Windows with
# MinGW-w64 and Qt cross-built from Debian's sources, and runs the tests under Wine, headless, in a
# private Wine prefix; then builds the players' package and checks that it starts, and launches
# the game from a package built for the stand-in community as a player would.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/windows-setup.sh
deps=$(bash scripts/windows-deps.sh)
qt=$(bash scripts/windows-qt.sh)

build_dir=build/windows
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" \
    --toolchain "$PWD/cmake/mingw-w64-x86_64.cmake" -DCORVANE_WINDOWS_DEPS="$deps" \
    -DCORVANE_WINDOWS_QT="$qt" -DCORVANE_BUILD_BENCHMARKS=OFF \
    -DCORVANE_LAYERS="net;gameinstall;settings;content;launch;app" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

# Qt's DLLs and the MinGW runtime are found through WINEPATH, as a package has them beside the
# program. Qt's offscreen platform (the widget tests) reads its fonts from a folder of its own.
windows_path() { echo "Z:${1//\//\\}"; }
export WINEPATH
WINEPATH=$(windows_path "$qt/bin")
export QT_QPA_FONTDIR
QT_QPA_FONTDIR=$(windows_path /usr/share/fonts/truetype/nanum)

# A Wine prefix of our own, no display, no prompts; its first start takes a while, so it is made
# (and wineserver started) before any test runs against a time-out.
export WINEPREFIX=$PWD/$build_dir/wineprefix WINEARCH=win64 WINEDEBUG=-all DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# A server of this prefix left running by an earlier run or by hand would refuse a second one.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c ver >/dev/null 2>&1

# There is no Windows JDK here: tests that start a JVM run on Linux only.
# Each entry: CTest name pattern|why.
skipped=(
    "ForgeInstallerTest\.|Forge's processors run in a JVM"
    "ForgeProcessorFails\.|Forge's processors run in a JVM"
    "ForgeProcessorFailsOnce\.|Forge's processors run in a JVM"
    "ForgeWrongOutput\.|Forge's processors run in a JVM"
    "ForgePatcherHangs\.|Forge's processors run in a JVM"
    "Table/DamagedForgeJson\.|Forge's processors run in a JVM"
    "GameInstallerTest\.InstallsFromTheMirrorListsTheVersionAndStartsARealJvm|starts the game in a JVM"
    "GameInstallerTest\.WithoutARuntimeForThePlatformTheSystemJavaIsUsed|needs an installed JDK"
    "EndToEndTest\.APressInstallsEverythingSignsInAndStartsTheGame.*|starts the game in a JVM"
)
exclude=()
for entry in "${skipped[@]}"; do
    echo "Skipped on Windows: ${entry%%|*} (${entry#*|}; there is no Windows JDK here)"
    exclude+=("${entry%%|*}")
done
# Limits of the test set-up, not of the program.
# Qt's offscreen platform on Windows draws with FreeType, whose fonts QFontInfo does not resolve
# (pixel size -1, never bold) although the sizes and weights are drawn: the package's start-up
# check draws with the Windows platform and keeps a screenshot to look at.
set_up_limits=(
    "LauncherAppTest\.FontSizesAndWeights|QFontInfo resolves no font under Qt's offscreen platform on Windows"
)
for entry in "${set_up_limits[@]}"; do
    echo "Skipped on Windows: ${entry%%|*} (${entry#*|})"
    exclude+=("${entry%%|*}")
done
exclude_regex=$(IFS='|'; echo "${exclude[*]}")

# Only failures are shown in full; the last line is CTest's summary.
log=$build_dir/ctest.log
set +e
ctest --test-dir "$build_dir" --output-on-failure -j 2 --timeout 600 -E "^($exclude_regex)" \
    2>&1 | tee "$log" | grep -v -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed|^ *Start +[0-9]+:'
ctest_status=${PIPESTATUS[0]}
set -e

# Now and then Wine fails to start a test program at all: it "fails" in no time without a line
# of output. Only if every failure is of that kind are those tests run once more, alone, and
# named; a test that ran and failed ends the check as it is.
rerun_silent_failures() {
    local silent=() numbers=()
    while IFS=: read -r number name; do
        # The first line after the test's "***Failed" line, "(end)" after none, "" without one.
        next=$(awk -v tag="#$number:" 'found && NF { print; shown = 1; exit }
            index($0, tag) && /\*\*\*Failed/ { found = 1 }
            END { if (found && !shown) print "(end)" }' "$log")
        if [[ "$next" =~ ^(\(end\)|\ *Start\ +[0-9]+:|\ *[0-9]+/[0-9]+\ Test|[0-9]+%\ tests) ]]; then
            silent+=("$name")
            numbers+=("$number")
        else
            return "$ctest_status"
        fi
    done <"$build_dir/Testing/Temporary/LastTestsFailed.log"
    echo "Did not start under Wine (no output at all); run once more: ${silent[*]}"
    # By number: some names hold bytes of their parameters and are no use as a pattern. CTest
    # numbers the tests that the exclusion leaves, so the same exclusion gives the same numbers.
    ctest --test-dir "$build_dir" --output-on-failure --timeout 600 -E "^($exclude_regex)" \
        -I "0,0,0,$(IFS=,; echo "${numbers[*]}")"
}
if [ "$ctest_status" -ne 0 ]; then
    rerun_silent_failures
fi

# The players' package, built as they get it (the community's servers, release), and its start.
wineserver -k 2>/dev/null || true
bash scripts/package-windows.sh
zip=$(ls build/windows-package/corvane-launcher-*-windows-x64.zip | head -1)
bash scripts/check-windows-package.sh "$zip"

# A whole launch from that window under Wine, against the stand-in community on 127.0.0.1.
bash scripts/windows-launch-check.sh
