#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/host_system.h"

namespace corvane::settings {

// MINECRAFT_DIR and CONFIG_FILE as UTF-8 text joined with the system's own separator, so the
// rule for every system can be checked on any machine.
struct GamePaths {
    std::string minecraft_dir;
    std::string config_file;
};

// Throws, with a message for the player, when APPDATA (Windows) or the home directory (elsewhere)
// is missing or empty.
GamePaths game_paths(platform::SystemKind system, const std::optional<std::string>& app_data,
                     const std::optional<std::string>& home);

std::filesystem::path path_from_utf8(const std::string& text);

} // namespace corvane::settings
