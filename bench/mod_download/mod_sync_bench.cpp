// Times the mod synchronisation of a whole mod list from a real file server (the install
// benchmark's nginx, directly or behind its latency relay), once with each request on a
// connection of its own and once with the launch's connection reuse, alternating.
//
// Usage: bench_mod_sync <file server base> <CA file> <work folder> [runs, default 3]

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "content/mod_sync.h"
#include "net/http_client.h"

namespace {

double sync_seconds(const corvane::net::HttpClient& client, const std::string& base,
                    const std::filesystem::path& game, bool reuse) {
    std::filesystem::remove_all(game);
    std::ostringstream console;
    const auto start = std::chrono::steady_clock::now();
    if (reuse) {
        const corvane::net::ConnectionReuse scope;
        corvane::content::download_mods(client, base, game, {}, console);
    } else {
        corvane::content::download_mods(client, base, game, {}, console);
    }
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!console.str().empty())
        std::cerr << console.str();
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: bench_mod_sync <file server base> <CA file> <work folder> [runs]\n";
        return 2;
    }
    const std::string base = argv[1];
    corvane::net::ClientOptions options;
    options.ca_bundle = argv[2];
    const corvane::net::HttpClient client(options);
    const std::filesystem::path game = std::filesystem::path(argv[3]) / "game";
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;

    std::vector<double> apart;
    std::vector<double> reused;
    for (int run = 0; run < runs; ++run) {
        apart.push_back(sync_seconds(client, base, game, false));
        reused.push_back(sync_seconds(client, base, game, true));
    }
    std::size_t mods = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(game / "mods"))
        ++mods;
    std::cout << "mods " << mods << "  a connection each " << median(apart)
              << " s  connections kept " << median(reused) << " s  (median of " << runs
              << ")\n";
    return 0;
}
