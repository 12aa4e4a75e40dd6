#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "gameinstall/installer_callbacks.h"
#include "gameinstall/launch_command.h"

namespace corvane::launch {

using InstallerCallbacks = gameinstall::InstallerCallbacks;
using LaunchOptions = gameinstall::LaunchOptions;

// The five operations of the game-installation library that a launch relies on.
class GameLibrary {
public:
    virtual ~GameLibrary() = default;

    // Ends soon after `stop` is requested, throwing.
    virtual std::optional<std::string> forge_lookup(const std::string& game_version,
                                                    std::stop_token stop) = 0;
    // The lookup begun with a launch, beside the sign-in: its answer goes to `found` as soon as
    // it is known. A library may then bring in, quietly, what installing that Forge with
    // its game version into `game_dir` asks for first, so that an installation finds it at
    // hand; an installation asked for meanwhile waits for it. This one only looks up.
    virtual void
    forge_lookup_ahead(const std::string& game_version, const std::filesystem::path& /*game_dir*/,
                       std::stop_token stop,
                       const std::function<void(const std::optional<std::string>&)>& found) {
        found(forge_lookup(game_version, std::move(stop)));
    }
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
