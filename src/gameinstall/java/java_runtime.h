#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/partial_file.h"
#include "gameinstall/installer_callbacks.h"
#include "gameinstall/java/java_locate.h"
#include "gameinstall/java/runtime_files.h"
#include "net/parallel_downloader.h"
#include "platform/host_system.h"

namespace corvane::gameinstall {

// Where the runtime index and the files it names come from.
struct RuntimeSources {
    std::string index_url;
    std::string mirror_base;
};

class RuntimeInstallation;

// Makes sure the Java runtime for `requirement` will be in the game directory, in two steps so
// that its files come in with the version's other files: the caller fetches requests() along
// with its own files, passes every file in place to follow_ups() and fetches what it gives in
// the same download, and then calls finish(), which unpacks the files and renames the folder
// into place. For a new runtime the requests are the index, which leads; once it is in, its
// entry index[platform][component] (first entry) gives the manifest (checked by SHA-1), which
// leads in turn and brings the runtime's files, all into a temporary folder beside the final
// one. An existing runtime is checked against its stored manifest and repaired in place
// without asking the index. Where the index has no runtime for this platform, a system Java is
// accepted (nothing is returned for a platform without runtimes; for a component the index
// lacks, nothing more is fetched); without one the installation fails with a Korean message.
std::unique_ptr<RuntimeInstallation>
prepare_java_runtime(net::ParallelDownloader& downloader, const RuntimeSources& sources,
                     const std::filesystem::path& game_directory,
                     const JavaRequirement& requirement, const platform::HostSystem& os);

// Where the runtime index (index[platform][component], first entry) says the manifest lies;
// nothing when the index has no runtime for that platform and component. An entry without a
// URL is refused with GameInstallError.
struct RuntimeManifestLink {
    std::string url;
    std::string sha1;
};
std::optional<RuntimeManifestLink> runtime_manifest_link(const nlohmann::json& index,
                                                         const std::string& platform,
                                                         const std::string& component);

// A runtime whose files are being fetched with other files (see prepare_java_runtime()).
class RuntimeInstallation {
public:
    RuntimeInstallation(net::ParallelDownloader& downloader, RuntimeFileWork work);
    RuntimeInstallation(const RuntimeInstallation&) = delete;
    RuntimeInstallation& operator=(const RuntimeInstallation&) = delete;

    const std::vector<net::DownloadRequest>& requests() const { return m_requests; }
    // What a file of this runtime in place brings along: the manifest after the index, the
    // runtime's files after the manifest; nothing for any other file.
    std::vector<net::DownloadRequest> follow_ups(const net::DownloadRequest& in_place);

    // True once every file it has asked for has been passed to follow_ups(): finish() may
    // then run, also on another thread while the caller's download goes on, provided the
    // caller passes it no more files.
    bool files_in() const { return m_outstanding.empty(); }

    // Completes the files and, for a new runtime, stores its manifest and moves it into place.
    void finish(const InstallerCallbacks& callbacks);

private:
    friend std::unique_ptr<RuntimeInstallation> prepare_java_runtime(net::ParallelDownloader&,
                                                                     const RuntimeSources&,
                                                                     const std::filesystem::path&,
                                                                     const JavaRequirement&,
                                                                     const platform::HostSystem&);

    // What a new runtime still needs to find its manifest and files.
    struct Lookup {
        std::string platform;
        JavaRequirement requirement;
        platform::HostSystem os;
        std::string mirror_base;
        files::WorkFolder folder; // the index and the manifest, removed at the end
        std::filesystem::path index;
        std::filesystem::path manifest;
    };

    // Marks its requests that are not leading early (tools may wait for the runtime) and counts
    // them outstanding.
    std::vector<net::DownloadRequest> asked(std::vector<net::DownloadRequest> requests);

    net::ParallelDownloader& m_downloader;
    std::vector<net::DownloadRequest> m_requests;
    // By their names' text: every file of the download is looked up here.
    std::unordered_set<std::filesystem::path::string_type> m_outstanding;
    RuntimeFileWork m_work;
    std::unique_ptr<Lookup> m_lookup;
    // The index has no runtime for this platform and component: the system's Java serves.
    bool m_system_java = false;
    // A new runtime fills this folder, moved onto `m_home` at the end; a runtime being checked
    // and repaired has none.
    std::optional<files::WorkFolder> m_partial;
    std::filesystem::path m_home;
    std::filesystem::path m_stored_manifest;
    std::string m_manifest_bytes;
};

} // namespace corvane::gameinstall
