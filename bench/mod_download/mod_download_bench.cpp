// Downloads one large mod from the local HTTPS test server through the mod synchronisation and
// prints the peak resident memory, which must stay flat however large the mod is.
//
// Usage: bench_mod_download [size in MiB, default 1024]

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "content/mod_sync.h"
#include "https_test_server.h"

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux
}

// The byte at `offset` of the generated body, so that the stored file can be checked.
char body_byte(std::uint64_t offset) {
    return static_cast<char>('a' + (offset * 7919 + offset / 8191) % 26);
}

bool holds_the_body(const std::filesystem::path& file, std::uint64_t size) {
    std::ifstream in(file, std::ios::binary);
    char piece[8192];
    std::uint64_t offset = 0;
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i, ++offset) {
            if (piece[i] != body_byte(offset)) {
                return false;
            }
        }
    }
    return offset == size;
}

} // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const std::uint64_t body_size = mebibytes * 1024 * 1024;

    testing::HttpsTestServer server;
    server.serve(std::string(content::mod_list_path), server.base_url() + "/mods/huge.jar\n",
                 "text/plain; charset=utf-8");
    server.routes().Get("/mods/huge.jar", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            body_size, "application/java-archive",
            [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // Made on the fly: the server never holds the body either.
                char piece[65536];
                const std::size_t count = std::min(length, sizeof piece);
                for (std::size_t i = 0; i < count; ++i) {
                    piece[i] = body_byte(offset + i);
                }
                sink.write(piece, count);
                return true;
            });
    });
    server.start();

    testing::TempDir game_dir;
    const long rss_before = peak_rss_kib();
    const auto started = std::chrono::steady_clock::now();
    content::download_mods(
        server.client(), server.base_url(), game_dir.path(),
        [](const std::string& status) { std::cout << "status: " << status << '\n'; });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long rss_after = peak_rss_kib();

    const bool complete = holds_the_body(game_dir / "mods" / "huge.jar", body_size);
    std::cout << "body: " << body_size << " bytes, stored " << (complete ? "intact" : "WRONG")
              << " in " << seconds << " s (" << (body_size / 1048576.0) / seconds << " MiB/s)\n"
              << "peak RSS before download: " << rss_before / 1024.0 << " MiB\n"
              << "peak RSS after download:  " << rss_after / 1024.0 << " MiB\n";
    return complete ? EXIT_SUCCESS : EXIT_FAILURE;
}
