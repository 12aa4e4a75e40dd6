#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gameinstall/system_names.h"

namespace corvane::gameinstall {

struct LaunchOptions {
    std::string username;
    std::string uuid;
    std::string token;
    // Placed before the main class, unchanged (no placeholder is substituted in them).
    std::vector<std::string> jvm_arguments;
};

// Everything on disk that the command points at.
struct LaunchLayout {
    std::filesystem::path java;
    std::filesystem::path game_directory;
    std::filesystem::path libraries_directory;
    std::filesystem::path assets_directory;
    std::filesystem::path natives_directory;
    std::filesystem::path game_jar;
};

// Replaces every ${name} in `text` from `values` in one pass (a substituted value is never
// scanned again, so a player name holding "${...}" stays as it is). A name without a value
// is refused with GameInstallError rather than passed to the game as it stands.
std::string substitute_placeholders(std::string_view text,
                                    const std::map<std::string, std::string>& values);

// The classpath entries in order: the allowed libraries as the version lists them, then the
// game jar.
std::vector<std::string> build_classpath(const nlohmann::json& version, const LaunchLayout& layout,
                                         const platform::HostSystem& os);

// The command for an already merged version: the program, the version's JVM arguments (or
// the classic defaults for versions with only "minecraftArguments"), the log configuration
// argument, the options' JVM arguments, the main class, then the game arguments.
std::vector<std::string> build_command(const nlohmann::json& version, const std::string& id,
                                       const LaunchLayout& layout, const LaunchOptions& options,
                                       const platform::HostSystem& os);

// The command that starts the installed version `id` with `game_directory` as the game's
// directory: reads and merges the version, finds its Java and lays everything out.
std::vector<std::string> build_launch_command(const std::string& id,
                                              const std::filesystem::path& game_directory,
                                              const LaunchOptions& options);
std::vector<std::string> build_launch_command(const std::string& id,
                                              const std::filesystem::path& game_directory,
                                              const LaunchOptions& options,
                                              const platform::HostSystem& os);

} // namespace corvane::gameinstall
