// The Java runtime index is fetched without a known hash and points at the runtime manifests.
#include "gameinstall/install_error.h"
#include "gameinstall/java/java_runtime.h"
#include "gameinstall/system_names.h"
#include "gameinstall_checks.h"

using namespace corvane;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json index = fuzz::parse_or_discard(fuzz::as_text(data, size));
    if (index.is_discarded())
        return 0;
    for (const auto& os : fuzz::fuzzed_systems()) {
        const auto platform = gameinstall::runtime_platform(os);
        if (!platform)
            continue;
        for (const char* component : {"java-runtime-gamma", "jre-legacy"}) {
            try {
                const auto link = gameinstall::runtime_manifest_link(index, *platform, component);
                if (link)
                    fuzz::require(!link->url.empty(), "a listed runtime has a manifest URL");
            } catch (const gameinstall::GameInstallError&) {
            } catch (const json::exception&) {
            }
        }
    }
    return 0;
}
