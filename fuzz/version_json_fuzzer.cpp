// A version JSON (the game's or a loader's) comes from the version manifest's host or from
// a Forge installer: its rules, arguments and libraries decide what is fetched and started.
#include "gameinstall/install_error.h"
#include "gameinstall/java/java_locate.h"
#include "gameinstall/launch_command.h"
#include "gameinstall/version/libraries.h"
#include "gameinstall/version/version_json.h"
#include "gameinstall_checks.h"

using namespace corvane;
using nlohmann::json;

namespace {

void read_for(const json& version, const platform::HostSystem& os) {
    try {
        const auto libraries = gameinstall::version_libraries(version, os);
        for (const auto& file : libraries.classpath)
            fuzz::require(fuzz::stays_below(file.relative_path),
                          "a library path stays inside the libraries folder");
        for (const auto& archive : libraries.natives)
            fuzz::require(fuzz::stays_below(archive.file.relative_path),
                          "a natives path stays inside the libraries folder");
    } catch (const gameinstall::GameInstallError&) {
    } catch (const json::exception&) {
        // The installer turns these into its own message.
    }

    const gameinstall::LaunchLayout layout{"/java/bin/java", "/game",         "/game/libraries",
                                           "/game/assets",   "/game/natives", "/game/game.jar"};
    const gameinstall::LaunchOptions options{
        "Player", "0123456789abcdef0123456789abcdef", "token", {"-Xmx2G"}};
    try {
        const auto command = gameinstall::build_command(version, "fuzzed", layout, options, os);
        fuzz::require(!command.empty() && command.front() == "/java/bin/java",
                      "the command starts with the chosen Java");
    } catch (const gameinstall::GameInstallError&) {
    } catch (const json::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json version = fuzz::parse_or_discard(fuzz::as_text(data, size));
    if (version.is_discarded())
        return 0;
    for (const auto& os : fuzz::fuzzed_systems())
        read_for(version, os);
    try {
        const auto requirement = gameinstall::java_requirement(version);
        fuzz::require(requirement.major_version > 0, "a required Java has a version");
        fuzz::require(fuzz::stays_below(requirement.component), "a runtime name is one folder");
    } catch (const gameinstall::GameInstallError&) {
    } catch (const json::exception&) {
    }
    try {
        // A loader's version laid over itself, as an inheriting version is.
        const json merged = gameinstall::merge_versions(version, version);
        read_for(merged, fuzz::fuzzed_systems()[0]);
    } catch (const gameinstall::GameInstallError&) {
    } catch (const json::exception&) {
    }
    return 0;
}
