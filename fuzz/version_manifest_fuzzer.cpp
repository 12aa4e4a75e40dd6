// The version manifest is fetched without a known hash: it is what the other hashes come from.
#include "files/file_hash.h"
#include "gameinstall/game_installer.h"
#include "gameinstall/install_error.h"
#include "gameinstall_checks.h"

using namespace corvane;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json manifest = fuzz::parse_or_discard(fuzz::as_text(data, size));
    if (manifest.is_discarded())
        return 0;
    for (const char* id : {"1.20.1", "1.8.9", ""}) {
        try {
            const auto entry = gameinstall::version_manifest_entry(manifest, id);
            fuzz::require(!entry.url.empty(), "an entry has a URL");
            fuzz::require(files::is_sha1_hex(entry.sha1), "an entry has a SHA-1");
        } catch (const gameinstall::GameInstallError&) {
        } catch (const json::exception&) {
        }
    }
    return 0;
}
