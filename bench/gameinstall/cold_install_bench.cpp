// Cold installation of the fixture game and of its Forge loader from a local HTTPS server into
// fresh folders on the disk that holds the system's temporary folder, several times, to see what
// the installation's own file handling costs (flushes included). Run by hand:
// cold_install_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fixture_game.h"
#include "forge_fixture.h"
#include "gameinstall/forge/forge_installer.h"
#include "gameinstall/game_installer.h"
#include "temp_dir.h"

#if __has_include("files/partial_file.h")
#include "files/partial_file.h"
#define HAS_PARTIAL_FILE 1
#endif

namespace {

using Clock = std::chrono::steady_clock;
using corvane::gameinstall::GameInstaller;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const char* label, const std::vector<double>& seconds) {
    std::printf("%-22s median %7.1f ms, min %7.1f ms, max %7.1f ms (%zu runs)\n", label,
                median(seconds) * 1e3, *std::min_element(seconds.begin(), seconds.end()) * 1e3,
                *std::max_element(seconds.begin(), seconds.end()) * 1e3, seconds.size());
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 9;
    corvane::testing::FixtureGame game;
    corvane::testing::ForgeFixture forge(game);
    corvane::testing::HttpsTestServer server;
    game.serve(server);
    forge.serve(server);
    server.start();

    corvane::gameinstall::GameSources sources;
    sources.mirror_base = server.base_url();
    sources.transfer.client.ca_bundle = server.ca_file();
    const corvane::platform::HostSystem linux_x64{"linux", "x86_64", "6.1.0"};
    const corvane::gameinstall::InstallerCallbacks quiet{[](const std::string&) {}, [](int) {},
                                                         [](int) {}};

    std::vector<double> vanilla;
    std::vector<double> with_forge;
    for (int run = 0; run < runs; ++run) {
        corvane::testing::TempDir dir;
        GameInstaller installer(sources, linux_x64);
        corvane::gameinstall::ForgeInstaller forge_installer(installer);
        auto start = Clock::now();
        installer.install_game_version("1.20.1", dir / "game", quiet);
        vanilla.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        start = Clock::now();
        forge_installer.install_forge_version(corvane::testing::ForgeFixture::build, dir / "game",
                                              quiet);
        with_forge.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    print("game version (cold)", vanilla);
    print("Forge on top (cold)", with_forge);

#ifdef HAS_PARTIAL_FILE
    // The commits that decide what is installed, alone: a version JSON's size, flushed or not.
    const std::string json(game.version_bytes());
    for (const auto durability :
         {corvane::files::Durability::renamed, corvane::files::Durability::flushed}) {
        corvane::testing::TempDir dir;
        std::vector<double> seconds;
        for (int run = 0; run < 50; ++run) {
            const auto start = Clock::now();
            corvane::files::write_whole_file(dir / "version.json", json, durability);
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        print(durability == corvane::files::Durability::flushed ? "version JSON, flushed"
                                                                : "version JSON, renamed",
              seconds);
    }
#endif
    return 0;
}
