// One cold installation from a mirror, the way a first launch fetches it:
// install_speed_bench MIRROR_BASE CA_FILE GAME_DIRECTORY [VERSION] [PARALLEL] [FORGE].
// PARALLEL 0 keeps the library's own choice. Without FORGE ("-"), installs the game version,
// then times a second check of the installed files (what a loader's installation laid over
// the version does right after). With FORGE, installs that Forge over the game version, the
// way a launch on an empty folder does; the mirror's processor tools are stubs that start a
// JVM and write the files they declare, so the install is expected to end complete (an end at
// the processors, as with an older mirror whose tools did not run, is only reported). Prints
// the seconds, the status texts and progress updates the window would have been told about,
// the last progress maximum, the recheck's seconds, the resident memory in MiB once the
// installation has returned (what the launcher then keeps while the game runs), the most it
// had at any time during the installation, and the processor seconds it used. Driven by
// run.sh.
// With CORVANE_BENCH_TRACE set, each phase's first status text goes to standard error with the
// seconds since the start.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "gameinstall/forge/forge_installer.h"
#include "gameinstall/game_installer.h"
#include "gameinstall/install_error.h"
#include "known_version.h"
#include "resident_memory.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s MIRROR_BASE CA_FILE GAME_DIRECTORY [VERSION] [PARALLEL] [FORGE]\n",
                     argv[0]);
        return 2;
    }
    corvane::gameinstall::GameSources sources;
    sources.mirror_base = argv[1];
    sources.transfer.client.ca_bundle = argv[2];
    sources.known_versions = known_versions_from_environment({});
    const std::string version = argc > 4 ? argv[4] : "1.20.1";
    if (argc > 5 && std::stoi(argv[5]) > 0)
        sources.transfer.max_parallel = std::stoi(argv[5]);
    const std::string forge = argc > 6 && std::string(argv[6]) != "-" ? argv[6] : "";

    int statuses = 0;
    int updates = 0;
    int last_maximum = 0;
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // CORVANE_BENCH_TRACE=1: each new status text on standard error with its time, to see where
    // the time goes.
    const bool trace = std::getenv("CORVANE_BENCH_TRACE") != nullptr;
    const auto began = std::chrono::steady_clock::now();
    std::string last_phase;
    const corvane::gameinstall::InstallerCallbacks callbacks{
        [&](const std::string& text) {
            ++statuses;
            // The phase without its first count; a count of work beside it stays.
            std::string phase = text;
            if (const auto open = phase.find(" ("); open != std::string::npos)
                phase.erase(open, phase.find(')', open) + 1 - open);
            if (trace && phase != last_phase)
                std::fprintf(stderr, "%7.3f %s\n", since(began), text.c_str());
            last_phase = phase;
        },
        [&](int) { ++updates; }, [&](int maximum) { last_maximum = maximum; }};
    double seconds = 0;
    double recheck_seconds = 0;
    try {
        corvane::gameinstall::GameInstaller installer(sources, {"linux", "x86_64", "6.1.0"});
        const auto start = std::chrono::steady_clock::now();
        if (forge.empty()) {
            installer.install_game_version(version, argv[3], callbacks);
            seconds = since(start);
            const int statuses_before = statuses;
            const int updates_before = updates;
            const auto recheck = std::chrono::steady_clock::now();
            installer.install_game_version(version, argv[3], callbacks);
            recheck_seconds = since(recheck);
            statuses = statuses_before;
            updates = updates_before;
        } else {
            try {
                // As a launch does: the game version and the Forge laid over it in one go (a
                // launch does not check Forge again once it is in).
                corvane::gameinstall::ForgeInstaller forge_installer(installer);
                forge_installer.install_game_version_with_forge(version, forge, argv[3], callbacks);
            } catch (const corvane::gameinstall::GameInstallError& end) {
                if (std::string(end.what()).find("Forge 설치 작업") == std::string::npos)
                    throw;
                std::fprintf(stderr, "ended at the processors, as expected\n");
            }
            seconds = since(start);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "install failed: %s\n", failure.what());
        return 1;
    }
    std::printf("%.3f %d %d %d %.3f %.1f %.1f %.2f\n", seconds, statuses, updates, last_maximum,
                recheck_seconds, resident_mib(), peak_resident_mib(), processor_seconds());
    return 0;
}
