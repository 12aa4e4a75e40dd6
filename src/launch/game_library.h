#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::launch {

// The installer callbacks: status text, progress value, progress maximum.
struct InstallerCallbacks {
    std::function<void(const std::string&)> set_status;
    std::function<void(int)> set_progress;
    std::function<void(int)> set_max;
};

struct LaunchOptions {
    std::string username;
    std::string uuid;
    std::string token;
    std::vector<std::string> jvm_arguments;
};

// The five operations of the game-installation library that a launch relies on.
class GameLibrary {
public:
    virtual ~GameLibrary() = default;

    virtual std::optional<std::string> forge_lookup(const std::string& game_version) = 0;
    virtual std::vector<std::string>
    installed_version_ids(const std::filesystem::path& game_dir) = 0;
    virtual void install_game_version(const std::string& game_version,
                                      const std::filesystem::path& game_dir,
                                      const InstallerCallbacks& callbacks) = 0;
    virtual void install_forge_version(const std::string& forge_version,
                                       const std::filesystem::path& game_dir,
                                       const InstallerCallbacks& callbacks) = 0;
    virtual std::vector<std::string> build_launch_command(const std::string& version_id,
                                                          const std::filesystem::path& game_dir,
                                                          const LaunchOptions& options) = 0;
};

} // namespace corvane::launch
