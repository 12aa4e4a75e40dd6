// One cold installation of a game version from a mirror, the way a first launch fetches it:
// install_speed_bench MIRROR_BASE CA_FILE GAME_DIRECTORY [VERSION] [PARALLEL]. Prints the seconds it took
// and how often the window would have been told about progress. Driven by run.sh.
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
    const auto start = std::chrono::steady_clock::now();
    try {
        corvane::gameinstall::GameInstaller installer(sources, {"linux", "x86_64", "6.1.0"});
        installer.install_game_version(version, argv[3], callbacks);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "install failed: %s\n", failure.what());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %d %d %d\n", seconds, statuses, updates, last_maximum);
    return 0;
}
