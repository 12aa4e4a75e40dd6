#!/usr/bin/env bash
# Installs what is missing, then checks the launcher three ways:
#   1. the whole test suite under the address and undefined-behaviour sanitizers;
#   2. the threaded tests (UI-thread dispatch, the launch and notice workers, the parallel
#      downloader, the credential store with its time-out) under the thread sanitizer;
#   3. every fuzz target for a bounded time (fuzz/run_fuzzers.sh);
#   4. the Debian package, checked by lintian and the desktop entry and AppStream validators;
#   5. the Windows build, its tests under Wine, its package, the package's start and a whole
#      launch under Wine against the stand-in community.
# Any sanitizer report fails its test. Secret-store tests need a Secret Service: the tests run
# inside their own private D-Bus session with an unlocked gnome-keyring, so they never touch
# (or wait on) a desktop keyring.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# Warm runs on the same machine reuse earlier compilations.
if command -v ccache >/dev/null 2>&1; then
    export CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
    # The trees are debug builds (-g): by default ccache hashes the working folder into every
    # key, so a fresh clone in a new folder would miss on nearly every file.
    export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# The Windows libraries and Qt for Windows are built from Debian's sources once per machine (about
# 45 minutes of both cores the first time). They need nothing of the Linux stages, whose tests
# spend much of their time waiting on servers and child processes, so they are built beside them,
# at a lower priority; the Windows check waits for them.
mkdir -p build
windows_deps_log=build/windows-deps.log
(
    bash scripts/windows-setup.sh
    nice -n 10 bash scripts/windows-deps.sh
    nice -n 10 bash scripts/windows-qt.sh
) >"$windows_deps_log" 2>&1 &
windows_deps_pid=$!

stage_start=$SECONDS
stage_done() {
    echo "== $1: $((SECONDS - stage_start)) s"
    stage_start=$SECONDS
}

# 1. Address and undefined-behaviour sanitizers over the whole suite.
asan_dir=build/test-asan
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_DEMO=ON \
    -DCORVANE_LAYERS="net;gameinstall;settings;content;launch;app" \
    -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" >/dev/null
cmake --build "$asan_dir" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    bash tests/run_with_keyring.sh \
    ctest --test-dir "$asan_dir" --output-on-failure -j "$jobs" --timeout 600
stage_done "address and undefined-behaviour sanitizers"

# 2. Thread sanitizer over the tests labelled "threads"; only their targets are built.
tsan_dir=build/test-tsan
cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_DEMO=ON \
    -DCORVANE_LAYERS="net;gameinstall;settings;content;launch;app" \
    -DCORVANE_BUILD_BENCHMARKS=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer -O1" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$tsan_dir" -j "$jobs" --target app_tests parallel_downloader_tests \
    secret_store_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    bash tests/run_with_keyring.sh \
    ctest --test-dir "$tsan_dir" --output-on-failure -j "$jobs" --timeout 600 -L threads
stage_done "thread sanitizer"

# 3. Every fuzz target, two at once, 25 seconds each, from the corpus in fuzz/corpus.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash fuzz/run_fuzzers.sh build/fuzz 25 2
stage_done "fuzzing"

# 4. The Debian package (a release build) with lintian's and the validators' checks.
bash scripts/package.sh
stage_done "the Debian package and its checks"

if ! wait "$windows_deps_pid"; then
    echo "The Windows libraries or Qt for Windows could not be built:" >&2
    tail -n 40 "$windows_deps_log" >&2
    exit 1
fi
stage_done "the rest of the Windows libraries and Qt for Windows"
bash scripts/test-windows.sh
stage_done "the Windows build, its tests under Wine, the package's start and a launch"
