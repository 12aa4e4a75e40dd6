#include "launch/installation_library.h"

#include "gameinstall/forge/forge_lookup.h"
#include "gameinstall/version/installed_versions.h"
#include "launch/game_start.h"

namespace corvane::launch {

namespace {

gameinstall::GameSources sources_for(const net::ClientOptions& client,
                                     const std::string& mirror_base) {
    gameinstall::GameSources sources;
    sources.mirror_base = mirror_base;
    sources.transfer.client = client;
    return sources;
}

} // namespace

InstallationLibrary::InstallationLibrary(const net::ClientOptions& client,
                                         const std::string& mirror_base)
    : m_installer(sources_for(client, mirror_base)), m_forge_installer(m_installer) {}

std::optional<std::string> InstallationLibrary::forge_lookup(const std::string& game_version,
                                                             std::stop_token stop) {
    const std::lock_guard lock(m_mutex);
    auto found = gameinstall::find_forge_version(game_version, m_installer.downloader(),
                                                 m_installer.sources().mirror_base, std::move(stop));
    if (found)
        m_forge_for[game_version] = *found;
    return found;
}

std::vector<std::string>
InstallationLibrary::installed_version_ids(const std::filesystem::path& game_dir) {
    std::vector<std::string> ids;
    for (const auto& version : gameinstall::installed_versions(game_dir))
        ids.push_back(version.id);
    return ids;
}

void InstallationLibrary::install_game_version(const std::string& game_version,
                                               const std::filesystem::path& game_dir,
                                               const InstallerCallbacks& callbacks) {
    const std::lock_guard lock(m_mutex);
    // The Forge looked up for this version comes next: it is installed with the game, its
    // processors running while the game's files come in.
    const auto forge = m_forge_for.find(game_version);
    if (forge == m_forge_for.end()) {
        m_installer.install_game_version(game_version, game_dir, callbacks);
        return;
    }
    // Forge's installer is fetched from the start, so its text goes first; it tells why the
    // install takes long, and the library shows nothing else until the download's count.
    callbacks.update_status(forge_install_status(forge->second));
    m_forge_installer.install_game_version_with_forge(game_version, forge->second, game_dir,
                                                      callbacks);
}

void InstallationLibrary::install_forge_version(const std::string& forge_version,
                                                const std::filesystem::path& game_dir,
                                                const InstallerCallbacks& callbacks) {
    const std::lock_guard lock(m_mutex);
    m_forge_installer.install_forge_version(forge_version, game_dir, callbacks);
}

std::vector<std::string>
InstallationLibrary::build_launch_command(const std::string& version_id,
                                          const std::filesystem::path& game_dir,
                                          const LaunchOptions& options) {
    const std::lock_guard lock(m_mutex);
    return gameinstall::build_launch_command(version_id, game_dir, options, m_installer.os());
}

} // namespace corvane::launch
