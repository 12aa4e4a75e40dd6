// Forge's promotions file picks the loader build that is installed.
#include "gameinstall/forge/forge_lookup.h"
#include "gameinstall/install_error.h"
#include "gameinstall_checks.h"

using namespace corvane;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json promotions = fuzz::parse_or_discard(fuzz::as_text(data, size));
    if (promotions.is_discarded())
        return 0;
    for (const char* game_version : {"1.20.1", "1.7.10", ""}) {
        try {
            const auto build = gameinstall::forge_version_from_promotions(promotions, game_version);
            if (build)
                fuzz::require(!build->empty(), "a promoted build has a name");
        } catch (const gameinstall::GameInstallError&) {
        } catch (const json::exception&) {
        }
    }
    return 0;
}
