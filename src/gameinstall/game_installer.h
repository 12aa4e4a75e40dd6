#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gameinstall/installer_callbacks.h"
#include "gameinstall/system_names.h"
#include "gameinstall/version/libraries.h"
#include "net/parallel_downloader.h"

namespace corvane::gameinstall {

// What is known beforehand of a version's metadata as published: the JSON that the manifest
// names for it, and the asset index that this JSON names. Both are asked for beside the
// manifest, so that a distant server answers the three in one round trip instead of three, and
// are taken only when the manifest names that very JSON (URL and SHA-1) and the JSON that very
// index; otherwise what they name is asked for, as without this. Official URLs.
struct KnownVersion {
    std::string id;
    std::string json_url;
    std::string json_sha1;
    std::string asset_index_url;
    std::string asset_index_sha1;
};

struct GameSources {
    // When not empty, every URL https://HOST/PATH is fetched as <mirror_base>/HOST/PATH.
    std::string mirror_base;
    std::string version_manifest_url =
        "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
    std::string runtime_index_url = "https://piston-meta.mojang.com/v1/products/java-runtime/"
                                    "2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
    // Transport settings (trusted roots, time-outs, parallel transfers, retries).
    net::ParallelDownloadOptions transfer;
    std::vector<KnownVersion> known_versions;
};

// Installs game versions into a game directory. A version is complete when its JSON stands at
// versions/<id>/<id>.json; that file is written last, after everything it needs is on disk,
// so an installation cut off half-way is not listed and is simply resumed by the next call
// (files already present with the right size and SHA-1 are not fetched again).
// The manifest's entry for `version_id`: where its JSON lies and that file's SHA-1. A missing
// version or an entry without a URL or a valid SHA-1 is refused with GameInstallError.
struct VersionManifestEntry {
    std::string url;
    std::string sha1;
};
VersionManifestEntry version_manifest_entry(const nlohmann::json& manifest,
                                            const std::string& version_id);

// The objects of an asset index, each content hash once (lower case), in the index's order. An
// object whose hash is not 40 hex digits is refused with GameInstallError.
struct AssetObject {
    std::string hash;
    std::optional<std::uint64_t> size;
};
std::vector<AssetObject> asset_objects(const nlohmann::json& index);

// Work that an installation laid over a version does once some of the version's files are in
// (a loader's tools): it runs on a thread of its own as soon as the files it needs and the Java
// runtime are in place, while the rest of the download goes on.
struct CompanionWork {
    // Targets it needs; those the download does not bring must be in place already.
    std::vector<std::filesystem::path> needs;
    std::string label; // shown with its count of steps
    std::size_t steps = 0;
    // Does the work, telling each step done. Runs with the runtime complete and moved into
    // place. Returns early, throwing, once `stop` is set (the download failed).
    std::function<void(const std::atomic<bool>& stop, const std::function<void()>& step_done)> run;
};

// What an installation laid over a version adds to the version's own download.
struct Companion {
    std::vector<net::DownloadRequest> requests;
    std::optional<CompanionWork> work;
};

class GameInstaller {
public:
    explicit GameInstaller(GameSources sources, platform::HostSystem os = platform::host_system());

    // Installs `version_id` (e.g. "1.20.1") from the version manifest: the version JSON
    // (checked against the manifest's SHA-1 and stored byte for byte as served), then
    // everything install_version_files brings. When the version's JSON is already present, it
    // is used as it is and the files are checked and repaired without asking the manifest.
    // Its texts begin with the download's count: the caller announces the installation.
    void install_game_version(const std::string& version_id,
                              const std::filesystem::path& game_directory,
                              const InstallerCallbacks& callbacks);

    // The same, with another installation laid over the version in the same go (a loader's, as
    // ForgeInstaller does): given the version's JSON, `companion` says the files to fetch with
    // the version's own and the work to run beside the download. When that work fails, the
    // version's own files still come in and its JSON is written before the work's failure is
    // thrown: the version is installed, and only the companion remains to be done.
    using CompanionFiles = std::function<Companion(const nlohmann::json& version)>;
    void install_game_version_with(const std::string& version_id,
                                   const std::filesystem::path& game_directory,
                                   const InstallerCallbacks& callbacks,
                                   const CompanionFiles& companion);

    // Everything a version needs besides its own JSON: the client jar (when the version has
    // one), the libraries and natives that the rules allow on this system, the log
    // configuration, the asset index and objects (all of them fetched together), and the Java
    // runtime.
    // `companion` files are fetched in the same download, and its work runs beside it; it has
    // ended, well, when this returns. A failed download stops the work and is what is thrown;
    // failed work lets the download and the rest end first, and is then thrown.
    void install_version_files(const nlohmann::json& version, const std::string& id,
                               const std::filesystem::path& game_directory,
                               const InstallerCallbacks& callbacks,
                               const Companion& companion = {});

    // Fetches ahead, into memory, the JSON that install_game_version would fetch first for
    // `version_id` into `game_directory` (the manifest's entry, then the JSON checked against
    // its SHA-1), and the asset index it names, when that version is not installed there: the
    // next installation of it there takes them instead of asking again. Quiet: it tells nothing
    // but the bytes received so far to `on_arriving`. Throws DownloadStopped soon after `stop` is
    // requested. The index is left out when `index_wanted`, asked once the JSON is in, says no:
    // an installation already waiting asks for it in its own download, beside its other files.
    void fetch_version_ahead(const std::string& version_id,
                             const std::filesystem::path& game_directory, std::stop_token stop,
                             const std::function<void(std::uint64_t received)>& on_arriving = {},
                             const std::function<bool()>& index_wanted = {});

    net::ParallelDownloader& downloader() { return m_downloader; }
    const GameSources& sources() const { return m_sources; }
    const platform::HostSystem& os() const { return m_os; }

private:
    // The version's asset index, when it was not in place: what its download asks for first,
    // and what every asset waits for.
    struct AssetIndexAhead {
        net::DownloadRequest request;
        std::string bytes;
    };

    std::string mirrored(const std::string& url) const;
    // The version's asset index, asked for on a guess beside the manifest and right.
    struct IndexGuess {
        std::string url;
        std::string sha1;
        std::string bytes;
    };
    struct VersionFetched {
        std::string json; // as served
        std::optional<IndexGuess> index;
    };
    // The version's JSON, from the version manifest.
    VersionFetched fetch_version_json(const std::string& version_id, std::stop_token stop,
                                      const std::function<void(std::uint64_t)>& on_arriving);
    // The guessed index when `version` names it, ready to be put in place.
    std::optional<AssetIndexAhead> guessed_asset_index(IndexGuess guess,
                                                       const nlohmann::json& version,
                                                       const std::filesystem::path& game_directory);
    // install_version_files, giving the companion work's failure instead of throwing it.
    std::exception_ptr install_files_and_work(const nlohmann::json& version, const std::string& id,
                                              const std::filesystem::path& game_directory,
                                              const InstallerCallbacks& callbacks,
                                              const Companion& companion);
    void install_from_manifest(const std::string& version_id,
                               const std::filesystem::path& game_directory,
                               const InstallerCallbacks& callbacks,
                               const CompanionFiles& companion);
    std::vector<net::DownloadRequest> library_requests(const nlohmann::json& version,
                                                       const std::string& id,
                                                       const std::filesystem::path& game_directory,
                                                       const VersionLibraries& libraries) const;
    // The version's asset index, when it has one; the objects are known only from it.
    std::optional<net::DownloadRequest>
    asset_index_request(const nlohmann::json& version,
                        const std::filesystem::path& game_directory) const;
    void place_asset_index_ahead(const net::DownloadRequest& index);
    std::vector<net::DownloadRequest>
    asset_object_requests(const std::filesystem::path& index_path,
                          const std::filesystem::path& game_directory) const;

    GameSources m_sources;
    platform::HostSystem m_os;
    net::ParallelDownloader m_downloader;
    // A version's JSON fetched ahead, until its installation takes it.
    struct FetchedAhead {
        std::filesystem::path game_directory;
        std::string version_id;
        std::string bytes;
        std::optional<AssetIndexAhead> asset_index = std::nullopt;
    };
    std::optional<FetchedAhead> m_fetched_ahead;
    // From the version's JSON fetched ahead being taken until its download.
    std::optional<AssetIndexAhead> m_asset_index_ahead;
};

} // namespace corvane::gameinstall
