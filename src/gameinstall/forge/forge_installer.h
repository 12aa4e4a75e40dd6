#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "gameinstall/game_installer.h"

namespace corvane::gameinstall {

// Installs Forge versions over their game version, with the game versions' installer: Forge's
// files come in with the game's and its processors run beside that download, through the
// installer's hook for an installation laid over a version.
class ForgeInstaller {
public:
    explicit ForgeInstaller(GameInstaller& games) : m_games(games) {}

    // Installs a Forge version over its game version: `forge_version` is a bare build for
    // 1.20.1 as the Forge lookup gives it ("47.4.10") or a full "<game>-<build>". Fetches the
    // installer jar (checked against the published .sha1 beside it), installs the game version
    // first when it is missing, takes the libraries of the installer's profile and version
    // from its maven/ folder or downloads them, fetches the Mojang mappings itself, runs the
    // client-side processors with the version's Java, and writes the Forge version's JSON last.
    // The vanilla jar is copied to versions/<forge id>/<forge id>.jar, the name that Forge's
    // boot loader leaves off its class path. Calling it again on a complete install fetches
    // and runs nothing.
    void install_forge_version(const std::string& forge_version,
                               const std::filesystem::path& game_directory,
                               const InstallerCallbacks& callbacks);

    // Installs the game version `version_id` with that Forge over it in the same go: the Forge
    // installer comes in beside the version's metadata, its files (libraries, mappings) with the
    // version's own in one download, and its processors run as soon as their inputs and the
    // runtime are in, while the rest (the assets) still comes in. install_forge_version
    // afterwards finds it complete. A processor that fails does not stop the game's download:
    // the game version is installed, and then the failure is thrown (install_forge_version
    // then does Forge's part alone).
    void install_game_version_with_forge(const std::string& version_id,
                                         const std::string& forge_version,
                                         const std::filesystem::path& game_directory,
                                         const InstallerCallbacks& callbacks);

    // Fetches the installer jar of a Forge version into its place (checked as
    // install_forge_version checks it) before the installation is asked for, so that the
    // installation finds it at hand: quiet, telling only the bytes received so far to
    // `on_arriving`, through `fetcher` (the game library's own downloader when none is given,
    // which is then the caller's alone meanwhile). Throws DownloadStopped soon after `stop` is
    // requested.
    void fetch_installer_ahead(const std::string& forge_version,
                               const std::filesystem::path& game_directory, std::stop_token stop,
                               const std::function<void(std::uint64_t received)>& on_arriving = {},
                               net::ParallelDownloader* fetcher = nullptr);

private:
    GameInstaller& m_games;
};

// The names Forge installs work with.

// The game version that a bare Forge build ("47.4.10", as the promotions file gives it) is
// for: the one game version this launcher plays.
inline constexpr const char* forge_default_game_version = "1.20.1";

// "<game>-<build>" for a Forge version text: a text holding a "-" is taken as already full
// ("1.20.1-47.4.10"), a bare build is joined to `game_version`. Texts with characters other
// than letters, digits, ".", "-", "_" and "+" are refused with GameInstallError, since the
// text becomes part of a URL and of file names.
std::string forge_full_version(const std::string& forge_version,
                               const std::string& game_version = forge_default_game_version);

// https://maven.minecraftforge.net/net/minecraftforge/forge/<full>/forge-<full>-installer.jar
std::string forge_installer_url(const std::string& full_version);

// Where the verified installer jar is kept: its Maven path under "libraries"
// (net/minecraftforge/forge/<full>/forge-<full>-installer.jar), with the published SHA-1 it
// was checked against beside it in "<jar>.sha1".
std::string forge_installer_library_path(const std::string& full_version);

} // namespace corvane::gameinstall
