// One cold installation of a game version from a mirror, the way a first launch fetches it:
// install_speed_bench MIRROR_BASE CA_FILE GAME_DIRECTORY [VERSION] [PARALLEL]. Prints the seconds it took
// and how often the window would have been told about progress, then the seconds that the same
// installer takes to check the installed files once more (what a loader's installation laid
// over the version does right after). Driven by run.sh.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "gameinstall/game_installer.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MIRROR_BASE CA_FILE GAME_DIRECTORY [VERSION] [PARALLEL]\n", argv[0]);
        return 2;
    }
    corvane::gameinstall::GameSources sources;
    sources.mirror_base = argv[1];
    sources.transfer.client.ca_bundle = argv[2];
    const std::string version = argc > 4 ? argv[4] : "1.20.1";
    if (argc > 5)
        sources.transfer.max_parallel = std::stoi(argv[5]);

    int statuses = 0;
    int updates = 0;
    int last_maximum = 0;
    const corvane::gameinstall::InstallerCallbacks callbacks{
        [&](const std::string&) { ++statuses; }, [&](int) { ++updates; },
        [&](int maximum) { last_maximum = maximum; }};
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double seconds = 0;
    double recheck_seconds = 0;
    try {
        corvane::gameinstall::GameInstaller installer(sources, {"linux", "x86_64", "6.1.0"});
        const auto start = std::chrono::steady_clock::now();
        installer.install_game_version(version, argv[3], callbacks);
        seconds = since(start);
        const int statuses_before = statuses;
        const int updates_before = updates;
        const auto recheck = std::chrono::steady_clock::now();
        installer.install_game_version(version, argv[3], callbacks);
        recheck_seconds = since(recheck);
        statuses = statuses_before;
        updates = updates_before;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "install failed: %s\n", failure.what());
        return 1;
    }
    std::printf("%.3f %d %d %d %.3f\n", seconds, statuses, updates, last_maximum,
                recheck_seconds);
    return 0;
}
