#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/partial_file.h"
#include "gameinstall/installer_callbacks.h"
#include "gameinstall/system_names.h"
#include "net/parallel_downloader.h"

namespace corvane::gameinstall {

struct JavaRequirement {
    std::string component; // e.g. "java-runtime-gamma"
    int major_version = 8;
};

// The version's "javaVersion", or Java 8 ("jre-legacy") for versions that name none.
JavaRequirement java_requirement(const nlohmann::json& version);

// runtime/<component>/<platform>/<component> inside the game directory: where a downloaded
// runtime lives.
std::filesystem::path runtime_home(const std::filesystem::path& game_directory,
                                   const std::string& component, const std::string& platform);

// The program that runs the game inside a Java home: bin/javaw.exe on Windows (no console
// window), jre.bundle/Contents/Home/bin/java on macOS when the home is a bundle, else bin/java.
std::filesystem::path java_in_home(const std::filesystem::path& home,
                                   const platform::HostSystem& os);

// The major version written in a Java home's "release" file ("17.0.15" -> 17, "1.8.0_202" -> 8).
std::optional<int> java_home_major_version(const std::filesystem::path& home);

// A Java of at least `minimum_major` found on the system: the one under `java_home` first,
// then the first suitable "java" along `path_list` (entries split by the OS's separator).
// Each candidate's major version is read from the "release" file of its home (links
// followed).
std::optional<std::filesystem::path> find_system_java(int minimum_major,
                                                      const std::string& java_home,
                                                      const std::string& path_list,
                                                      const platform::HostSystem& os);

// The Java that runs a version: its downloaded runtime when present, else a system Java of
// the required major version (JAVA_HOME, then PATH); else GameInstallError in Korean.
std::filesystem::path locate_java(const std::filesystem::path& game_directory,
                                  const JavaRequirement& requirement,
                                  const platform::HostSystem& os);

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
                     const JavaRequirement& requirement, const platform::HostSystem& os,
                     const InstallerCallbacks& callbacks);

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
struct RuntimeFile {
    std::filesystem::path target;
    std::string raw_sha1;
    std::optional<std::uint64_t> raw_size;
    std::string raw_url;
    std::string lzma_sha1;
    std::optional<std::uint64_t> lzma_size;
    std::string lzma_url;
    bool executable = false;
};
struct RuntimeLink {
    std::filesystem::path link;
    std::string target; // as the manifest gives it, relative to the link's folder
};
struct RuntimeFilePlan {
    std::vector<std::filesystem::path> directories;
    std::vector<RuntimeFile> files;
    std::vector<RuntimeLink> links;
};
// The entries of a runtime manifest ({"files": {path: entry}}) placed under `root`, checked
// before anything is written: every path and link target stays inside `root`, nothing lies
// below one of the manifest's links, and every file has a URL and a raw SHA-1. Reads nothing
// from disk.
RuntimeFilePlan plan_runtime_files(const nlohmann::json& manifest,
                                   const std::filesystem::path& root);
// A runtime's files under a folder, between their preparation (folders made, files already
// right left out of `requests`) and their completion.
struct RuntimeFileWork {
    std::filesystem::path root;
    RuntimeFilePlan plan;
    std::vector<net::DownloadRequest> requests;
    std::vector<std::size_t> to_unpack; // files of `plan` fetched packed
};
RuntimeFileWork prepare_runtime_files(net::ParallelDownloader& downloader,
                                      const nlohmann::json& manifest,
                                      const std::filesystem::path& root,
                                      const std::string& mirror_base);
// Once every request is in place: unpacks, sets executable bits and makes the links.
void finish_runtime_files(net::ParallelDownloader& downloader, const RuntimeFileWork& work,
                          const InstallerCallbacks& callbacks);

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
    friend std::unique_ptr<RuntimeInstallation>
    prepare_java_runtime(net::ParallelDownloader&, const RuntimeSources&,
                         const std::filesystem::path&, const JavaRequirement&,
                         const platform::HostSystem&, const InstallerCallbacks&);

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

    // Marks its requests early (tools may wait for the runtime) and counts them outstanding.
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

// Installs the files of a runtime manifest ({"files": {path: entry}}) under `root`:
// directories, files (the lzma download when offered, decompressed and checked against the raw
// SHA-1), executable bits, and links. Every entry path and link target is checked to stay
// inside `root` before anything is fetched. URLs go through `mirror_base`.
void install_runtime_files(net::ParallelDownloader& downloader, const nlohmann::json& manifest,
                           const std::filesystem::path& root, const std::string& mirror_base,
                           const InstallerCallbacks& callbacks);

// Decompresses a legacy .lzma ("LZMA alone") file into `target` (written beside it, renamed
// into place) when the decompressed bytes have `sha1` and exactly `raw_size` bytes (when
// given); otherwise throws and leaves nothing. Decoding stops one byte past `raw_size` (or past
// net::max_unsized_download without one) and within lzma_memory_limit of decoder memory.
void decompress_lzma_file(const std::filesystem::path& source, const std::filesystem::path& target,
                          const std::string& sha1,
                          std::optional<std::uint64_t> raw_size = std::nullopt);

// Decoder memory allowed to one .lzma runtime file: the files use dictionaries of a few MiB; a
// header asking for more is refused instead of allocated.
inline constexpr std::uint64_t lzma_memory_limit = 128ull * 1024 * 1024;

} // namespace corvane::gameinstall
