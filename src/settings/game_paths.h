#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::settings {

enum class Platform { Windows, MacOS, Other };

// The platform this program was built for.
Platform current_platform();

// MINECRAFT_DIR and CONFIG_FILE as UTF-8 text joined with the platform's own separator, so the
// rule for every platform can be checked on any machine.
struct GamePaths {
    std::string minecraft_dir;
    std::string config_file;
};

// Throws, with a message for the player, when APPDATA (Windows) or the home directory (elsewhere)
// is missing or empty.
GamePaths game_paths(Platform platform, const std::optional<std::string>& app_data,
                     const std::optional<std::string>& home);

std::filesystem::path path_from_utf8(const std::string& text);

} // namespace corvane::settings
