// A runtime manifest lays out files, folders and links under the runtime's folder.
#include "files/file_hash.h"
#include "gameinstall/install_error.h"
#include "gameinstall/java/runtime_files.h"
#include "gameinstall_checks.h"

using namespace corvane;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json manifest = fuzz::parse_or_discard(fuzz::as_text(data, size));
    if (manifest.is_discarded())
        return 0;
    const std::filesystem::path root = "/game/runtime/java-runtime-gamma/linux/java-runtime-gamma";
    try {
        const auto plan = gameinstall::plan_runtime_files(manifest, root);
        for (const auto& directory : plan.directories)
            fuzz::require(fuzz::lies_below(root, directory), "a folder lies inside the runtime");
        for (const auto& file : plan.files) {
            fuzz::require(fuzz::lies_below(root, file.target), "a file lies inside the runtime");
            fuzz::require(files::is_sha1_hex(file.raw_sha1), "a file is checked by its SHA-1");
            fuzz::require(!file.raw_url.empty() || !file.lzma_url.empty(), "a file has a URL");
        }
        for (const auto& link : plan.links) {
            fuzz::require(fuzz::lies_below(root, link.link), "a link lies inside the runtime");
            fuzz::require(fuzz::lies_below(root, link.link.parent_path() /
                                                     std::filesystem::u8path(link.target)),
                          "a link points inside the runtime");
        }
    } catch (const gameinstall::GameInstallError&) {
    } catch (const json::exception&) {
    }
    return 0;
}
