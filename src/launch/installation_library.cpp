#include "launch/installation_library.h"

#include "gameinstall/forge/forge_lookup.h"
#include "gameinstall/version/installed_versions.h"
#include "launch/game_start.h"
#include "net/arrival_report.h"

#include <algorithm>
#include <chrono>
#include <future>

namespace corvane::launch {

namespace {

gameinstall::GameSources sources_for(const net::ClientOptions& client,
                                     const std::string& mirror_base,
                                     std::vector<gameinstall::KnownVersion> known) {
    gameinstall::GameSources sources;
    sources.mirror_base = mirror_base;
    sources.transfer.client = client;
    sources.known_versions = std::move(known);
    return sources;
}

} // namespace

std::vector<gameinstall::KnownVersion> known_game_versions() {
    // As the manifest has named them since 2026-08-17.
    return {{game_version_number,
             "https://piston-meta.mojang.com/v1/packages/"
             "e846101ba6cf0b548e8b71624c7351b6458c5349/1.20.1.json",
             "e846101ba6cf0b548e8b71624c7351b6458c5349",
             "https://piston-meta.mojang.com/v1/packages/"
             "0c8375b5fa13127620776dbb498a4cbcc833f2f4/5.json",
             "0c8375b5fa13127620776dbb498a4cbcc833f2f4"}};
}

InstallationLibrary::InstallationLibrary(const net::ClientOptions& client,
                                         const std::string& mirror_base,
                                         std::vector<gameinstall::KnownVersion> known)
    : m_installer(sources_for(client, mirror_base, std::move(known))),
      m_forge_installer(m_installer), m_lookup_downloader(m_installer.downloader().options()) {}

std::optional<std::string> InstallationLibrary::forge_lookup(const std::string& game_version,
                                                             std::stop_token stop) {
    const std::lock_guard lock(m_mutex);
    return look_up(game_version, std::move(stop));
}

void InstallationLibrary::forge_lookup_ahead(
    const std::string& game_version, const std::filesystem::path& game_dir, std::stop_token stop,
    const std::function<void(const std::optional<std::string>&)>& found) {
    // Held from the start: an installation asked for once the answer is out waits for what is
    // fetched ahead instead of asking for it a second time.
    const std::lock_guard lock(m_mutex);
    m_ahead_bytes = 0;
    // Waited for however this ends; it stops with `stop`, and when the lookup fails.
    std::stop_source game_stop;
    const std::stop_callback forward(stop, [&game_stop] { game_stop.request_stop(); });
    std::future<void> game_ahead =
        std::async(std::launch::async, [this, &game_version, &game_dir, &game_stop] {
            fetch_game_ahead(game_version, game_dir, game_stop.get_token());
        });
    struct Joined {
        std::future<void>& ahead;
        ~Joined() { ahead.wait(); }
    } joined{game_ahead};
    std::optional<std::string> forge;
    try {
        forge = look_up(game_version, stop);
    } catch (...) {
        game_stop.request_stop();
        throw;
    }
    found(forge);
    if (forge)
        fetch_forge_ahead(*forge, game_dir, std::move(stop));
}

std::optional<std::string> InstallationLibrary::look_up(const std::string& game_version,
                                                        std::stop_token stop) {
    auto found = gameinstall::find_forge_version(
        game_version, m_lookup_downloader, m_installer.sources().mirror_base, std::move(stop));
    if (found) {
        const std::lock_guard lock(m_forge_for_mutex);
        m_forge_for[game_version] = *found;
    }
    return found;
}

std::function<void(std::uint64_t)> InstallationLibrary::ahead_counter() {
    return [this, seen = std::uint64_t{0}](std::uint64_t received) mutable {
        m_ahead_bytes += received >= seen ? received - seen : received;
        seen = received;
    };
}

// Stopped, or failed: the installation fetches what is missing in its turn, and tells what
// fails then.
void InstallationLibrary::fetch_game_ahead(const std::string& game_version,
                                           const std::filesystem::path& game_dir,
                                           std::stop_token stop) {
    try {
        m_installer.fetch_version_ahead(game_version, game_dir, std::move(stop), ahead_counter(),
                                        [this] { return !m_installation_waiting; });
    } catch (const std::exception&) {
    }
}

void InstallationLibrary::fetch_forge_ahead(const std::string& forge_version,
                                            const std::filesystem::path& game_dir,
                                            std::stop_token stop) {
    try {
        if (installed_with_folder(game_dir, find_forge_id(installed_version_ids(game_dir))))
            return;
        m_forge_installer.fetch_installer_ahead(forge_version, game_dir, std::move(stop),
                                                ahead_counter(), &m_lookup_downloader);
    } catch (const std::exception&) {
    }
}

std::unique_lock<std::timed_mutex>
InstallationLibrary::lock_after_ahead(const InstallerCallbacks& callbacks) {
    std::unique_lock lock(m_mutex, std::defer_lock);
    net::ArrivalReport arrival(callbacks.show_arriving);
    std::uint64_t counted = 0;
    m_installation_waiting = true;
    struct NoLongerWaiting {
        std::atomic<bool>& waiting;
        ~NoLongerWaiting() { waiting = false; }
    } no_longer_waiting{m_installation_waiting};
    while (!lock.try_lock_for(std::chrono::milliseconds(20))) {
        const std::uint64_t now = m_ahead_bytes.load();
        if (now > counted)
            arrival.add(now - counted);
        counted = std::max(counted, now);
        arrival.tell_if_due();
    }
    return lock;
}

std::optional<std::string> InstallationLibrary::forge_for(const std::string& game_version) {
    const std::lock_guard lock(m_forge_for_mutex);
    const auto forge = m_forge_for.find(game_version);
    if (forge == m_forge_for.end())
        return std::nullopt;
    return forge->second;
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
    // The Forge looked up for this version comes next: it is installed with the game, its
    // processors running while the game's files come in.
    const auto forge = forge_for(game_version);
    if (!forge) {
        const auto lock = lock_after_ahead(callbacks);
        m_installer.install_game_version(game_version, game_dir, callbacks);
        return;
    }
    // Forge's installer is asked for from the start, so its text goes first; it tells why the
    // install takes long, and the library shows nothing else until the download's count.
    callbacks.update_status(forge_install_status(*forge));
    const auto lock = lock_after_ahead(callbacks);
    m_forge_installer.install_game_version_with_forge(game_version, *forge, game_dir, callbacks);
}

void InstallationLibrary::install_forge_version(const std::string& forge_version,
                                                const std::filesystem::path& game_dir,
                                                const InstallerCallbacks& callbacks) {
    const auto lock = lock_after_ahead(callbacks);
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
