// The asset index names every object file by its hash; the hash becomes a path.
#include <set>

#include "files/file_hash.h"
#include "gameinstall/game_installer.h"
#include "gameinstall/install_error.h"
#include "gameinstall_checks.h"

using namespace corvane;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json index = fuzz::parse_or_discard(fuzz::as_text(data, size));
    if (index.is_discarded())
        return 0;
    try {
        std::set<std::string> hashes;
        for (const auto& object : gameinstall::asset_objects(index)) {
            fuzz::require(files::is_sha1_hex(object.hash), "an object is named by its SHA-1");
            fuzz::require(object.hash.find_first_of("ABCDEF") == std::string::npos,
                          "object hashes are lower case");
            fuzz::require(hashes.insert(object.hash).second, "each object is fetched once");
        }
    } catch (const gameinstall::GameInstallError&) {
    } catch (const json::exception&) {
    }
    return 0;
}
