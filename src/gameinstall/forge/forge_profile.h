#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::gameinstall {

// One step of a Forge installer that turns the vanilla game into the patched one: a Java tool
// (Maven coordinates of its jar and of its classpath) run with arguments, optionally with the
// files it must leave behind and their SHA-1s.
struct ForgeProcessor {
    std::vector<std::string> sides; // empty: runs on every side
    std::string jar;
    std::vector<std::string> classpath;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> outputs; // file token -> SHA-1 token

    bool runs_on(std::string_view side) const;
    // The "installertools --task DOWNLOAD_MOJMAPS" step, which would fetch the Mojang mappings
    // by itself; the library fetches them instead.
    bool downloads_mojang_mappings() const;
    // The value after "--output" in the arguments, if any.
    std::optional<std::string> output_argument() const;
};

// The member of install_profile.json that carries its format version, as Forge names it.
inline constexpr const char* profile_format_member = "s"
                                                     "pec";

// install_profile.json of a Forge installer (format versions 0 and 1).
struct ForgeInstallProfile {
    int format_version = 0; // the profile's own version member
    std::string version;    // id of the Forge version, e.g. "1.20.1-forge-47.4.10"
    std::string minecraft;  // the game version it builds on
    std::string json;       // where the version JSON lies inside the installer
    std::map<std::string, std::string> client_data; // data keys -> the client's raw value
    std::vector<ForgeProcessor> processors;
    nlohmann::json libraries = nlohmann::json::array();
};

// Reads the profile; a format version other than 0 or 1, or a missing version, game version or
// processor jar, is refused with GameInstallError.
ForgeInstallProfile parse_install_profile(const nlohmann::json& profile);

// Forge's token replacement: "{KEY}" becomes the value of KEY (a key without a value is
// refused), text between single quotes stands as it is, and "\" takes the next character
// literally.
std::string replace_forge_tokens(std::string_view text,
                                 const std::map<std::string, std::string>& tokens);

// The path of Maven coordinates inside `libraries_directory`; coordinates that could lead
// outside it are refused.
std::filesystem::path artifact_path(const std::filesystem::path& libraries_directory,
                                    std::string_view coordinates);

// What a client data value stands for: "[coords]" an artifact, "'text'" a literal, anything
// else a file inside the installer jar.
enum class ForgeDataKind { artifact, literal, installer_file };
struct ForgeDataValue {
    ForgeDataKind kind;
    std::string text; // coordinates, literal text, or the entry name inside the jar (no "/")
};
ForgeDataValue classify_forge_data(std::string_view value);

// One processor argument: a whole "[coords]" becomes the artifact's path, anything else goes
// through the token replacement.
std::string processor_argument(std::string_view argument,
                               const std::map<std::string, std::string>& tokens,
                               const std::filesystem::path& libraries_directory);

// The Main-Class of a jar manifest's text (continuation lines joined), or nothing.
std::optional<std::string> manifest_main_class(std::string_view manifest);

} // namespace corvane::gameinstall
