#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "gameinstall/forge/forge_installer.h"
#include "gameinstall/game_installer.h"
#include "launch/game_library.h"

namespace corvane::launch {

// What the launcher knows beforehand of its game version's metadata, as Mojang publishes it:
// asked for beside the manifest. When Mojang issues the version's JSON anew, the installation
// follows the manifest instead, a round trip or two later, until this is brought up to date.
std::vector<gameinstall::KnownVersion> known_game_versions();

// The game-installation library as a launch uses it: official hosts (or the build's mirror),
// the launcher's trusted roots, this computer's system. A game version installed after a Forge
// lookup for it brings that Forge along in the same go (its files in the same download, its
// processors beside it), announced with Forge's text; the launch then finds Forge listed.
class InstallationLibrary : public GameLibrary {
public:
    InstallationLibrary(const net::ClientOptions& client, const std::string& mirror_base,
                        std::vector<gameinstall::KnownVersion> known = known_game_versions());

    std::optional<std::string> forge_lookup(const std::string& game_version,
                                            std::stop_token stop) override;
    // While the player signs in: for a game version not installed, its JSON, on the
    // installer's connections from the start; beside it the lookup and, after its answer,
    // Forge's installer, on the lookup's.
    void forge_lookup_ahead(
        const std::string& game_version, const std::filesystem::path& game_dir,
        std::stop_token stop,
        const std::function<void(const std::optional<std::string>&)>& found) override;
    std::vector<std::string> installed_version_ids(const std::filesystem::path& game_dir) override;
    void install_game_version(const std::string& game_version,
                              const std::filesystem::path& game_dir,
                              const InstallerCallbacks& callbacks) override;
    void install_forge_version(const std::string& forge_version,
                               const std::filesystem::path& game_dir,
                               const InstallerCallbacks& callbacks) override;
    std::vector<std::string> build_launch_command(const std::string& version_id,
                                                  const std::filesystem::path& game_dir,
                                                  const LaunchOptions& options) override;

private:
    std::optional<std::string> look_up(const std::string& game_version, std::stop_token stop);
    void fetch_game_ahead(const std::string& game_version, const std::filesystem::path& game_dir,
                          std::stop_token stop);
    void fetch_forge_ahead(const std::string& forge_version, const std::filesystem::path& game_dir,
                           std::stop_token stop);
    // Told by a fetch ahead of the bytes it has received so far (from nothing again on a new
    // try or file): adds what is new to m_ahead_bytes.
    std::function<void(std::uint64_t)> ahead_counter();
    // The library to itself, once what is fetched ahead is in; meanwhile its bytes are told.
    std::unique_lock<std::timed_mutex> lock_after_ahead(const InstallerCallbacks& callbacks);
    std::optional<std::string> forge_for(const std::string& game_version);

    // One caller at a time: the lookup and what is fetched ahead run beside the sign-in, on a
    // thread of their own. Timed, so that an installation waiting for them starts as soon as
    // they are in.
    std::timed_mutex m_mutex;
    gameinstall::GameInstaller m_installer;
    gameinstall::ForgeInstaller m_forge_installer;
    // Forge's lookup and installer ahead have connections of their own, so that the game
    // version's metadata comes in beside them.
    net::ParallelDownloader m_lookup_downloader;
    // Bytes received by the fetches ahead so far.
    std::atomic<std::uint64_t> m_ahead_bytes{0};
    // Set while an installation waits for the fetches ahead: what they have not asked for yet
    // is left to it.
    std::atomic<bool> m_installation_waiting{false};
    // Forge found by the lookup, per game version: installed over that version next. Read
    // also while the fetches ahead hold the library.
    std::mutex m_forge_for_mutex;
    std::map<std::string, std::string> m_forge_for;
};

} // namespace corvane::launch
