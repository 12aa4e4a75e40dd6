// install_profile.json inside a Forge installer: its data values and processor arguments become
// paths and command lines.
#include "gameinstall/forge/forge_profile.h"
#include "gameinstall/install_error.h"
#include "gameinstall_checks.h"

using namespace corvane;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    // Plain text is read as a jar manifest too.
    gameinstall::manifest_main_class(text);

    const json document = fuzz::parse_or_discard(text);
    if (document.is_discarded())
        return 0;
    const std::filesystem::path libraries = "/game/libraries";
    try {
        const auto profile = gameinstall::parse_install_profile(document);
        fuzz::require(profile.format_version == 0 || profile.format_version == 1,
                      "only known profile formats are read");
        std::map<std::string, std::string> tokens = {{"SIDE", "client"}, {"ROOT", "/game"}};
        for (const auto& [key, value] : profile.client_data) {
            const auto data_value = gameinstall::classify_forge_data(value);
            if (data_value.kind == gameinstall::ForgeDataKind::installer_file)
                fuzz::require(data_value.text.empty() || data_value.text.front() != '/',
                              "an installer entry name is relative to the jar");
            tokens[key] = value;
        }
        for (const auto& processor : profile.processors) {
            processor.runs_on("client");
            processor.downloads_mojang_mappings();
            processor.output_argument();
            try {
                fuzz::require(fuzz::lies_below(
                                  libraries, gameinstall::artifact_path(libraries, processor.jar)),
                              "a processor jar lies inside the libraries folder");
            } catch (const gameinstall::GameInstallError&) {
            }
            for (const auto& argument : processor.args) {
                try {
                    gameinstall::processor_argument(argument, tokens, libraries);
                } catch (const gameinstall::GameInstallError&) {
                }
            }
        }
    } catch (const gameinstall::GameInstallError&) {
    } catch (const json::exception&) {
        // The installer turns these into its own message.
    }
    return 0;
}
