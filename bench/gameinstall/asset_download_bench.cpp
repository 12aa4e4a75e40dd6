// Cold download of many small asset objects from a local HTTPS server, the way a first game
// installation fetches them: once with the parallel downloader's default concurrency, then a
// slice of them one file at a time for comparison. Run by hand: asset_download_bench [objects]
// [parallel]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "https_test_server.h"
#include "files/file_hash.h"
#include "net/parallel_downloader.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Asset {
    std::string hash;
    std::string bytes;
};

std::vector<Asset> make_assets(int count) {
    std::mt19937 random(1234);
    // Most real objects are small sounds and textures of a few kilobytes.
    std::uniform_int_distribution<int> size(200, 24 * 1024);
    std::vector<Asset> assets;
    for (int i = 0; i < count; ++i) {
        std::string bytes(static_cast<std::size_t>(size(random)), '\0');
        for (auto& c : bytes)
            c = static_cast<char>(random());
        assets.push_back({corvane::files::sha1_hex(bytes), std::move(bytes)});
    }
    return assets;
}

void run(const char* label, const std::vector<Asset>& assets, const std::string& base,
         const std::filesystem::path& ca, int parallel) {
    corvane::testing::TempDir dir;
    std::vector<corvane::net::DownloadRequest> requests;
    std::size_t bytes = 0;
    for (const auto& asset : assets) {
        const std::string relative = asset.hash.substr(0, 2) + "/" + asset.hash;
        requests.push_back({base + "/resources.download.minecraft.net/" + relative,
                            dir / ("assets/objects/" + relative), asset.hash, asset.bytes.size()});
        bytes += asset.bytes.size();
    }
    corvane::net::ParallelDownloadOptions options;
    options.client.ca_bundle = ca;
    options.max_parallel = parallel;
    corvane::net::ParallelDownloader downloader(options);

    const auto start = Clock::now();
    downloader.download(requests);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-12s %5zu files, %6.1f MB in %6.2f s: %7.0f files/s, %6.1f MB/s (parallel %d)\n",
                label, assets.size(), bytes / 1e6, seconds, assets.size() / seconds,
                bytes / 1e6 / seconds, parallel);
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::stoi(argv[1]) : 3586;
    const int parallel =
        argc > 2 ? std::stoi(argv[2]) : corvane::net::ParallelDownloadOptions{}.max_parallel;
    const auto assets = make_assets(count);

    corvane::testing::HttpsTestServer server;
    server.routes().new_task_queue = [] { return new httplib::ThreadPool(32); };
    std::map<std::string, const std::string*> by_hash;
    for (const auto& asset : assets)
        by_hash[asset.hash] = &asset.bytes;
    // One route for all objects: a route per object would make the server's lookup the cost.
    server.routes().Get(R"(/resources\.download\.minecraft\.net/[0-9a-f]{2}/([0-9a-f]{40}))",
                        [&](const httplib::Request& request, httplib::Response& response) {
                            const auto found = by_hash.find(request.matches[1]);
                            if (found == by_hash.end()) {
                                response.status = 404;
                                return;
                            }
                            response.set_content(*found->second, "application/octet-stream");
                        });
    server.start();

    run("parallel", assets, server.base_url(), server.ca_file(), parallel);
    // One at a time is slow enough that a slice of the objects tells the rate.
    const std::vector<Asset> slice(assets.begin(),
                                   assets.begin() + std::min<std::size_t>(assets.size(), 300));
    run("sequential", slice, server.base_url(), server.ca_file(), 1);
    return 0;
}
