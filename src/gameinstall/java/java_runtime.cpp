#include "gameinstall/java/java_runtime.h"

#include <cstdint>
#include <system_error>

#include "files/outside_json.h"
#include "gameinstall/install_error.h"
#include "gameinstall/safe_path.h"
#include "gameinstall/system_names.h"
#include "net/url.h"
#include "platform/environment.h"

namespace corvane::gameinstall {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Folders being filled with a runtime, beside the runtime's final folder.
const char* const runtime_work_stem = ".corvane-runtime-";
// The runtime index and a runtime's manifest are read whole once in: their downloads stop at
// the size of metadata fetched into memory.
constexpr std::uint64_t max_runtime_list_bytes = 64ull * 1024 * 1024;

std::string getenv_text(const char* name) {
    return platform::environment_variable(name).value_or("");
}

fs::path stored_manifest_path(const fs::path& home) {
    return home.parent_path() / fs::u8path(generic_path_text(home.filename()) + ".manifest.json");
}

} // namespace

std::optional<RuntimeManifestLink> runtime_manifest_link(const json& index,
                                                         const std::string& platform,
                                                         const std::string& component) {
    const json* entries = nullptr;
    if (auto by_platform = index.find(platform);
        by_platform != index.end() && by_platform->is_object())
        if (auto list = by_platform->find(component);
            list != by_platform->end() && list->is_array() && !list->empty())
            entries = &*list;
    if (entries == nullptr)
        return std::nullopt;
    const json manifest_entry = (*entries)[0].value("manifest", json::object());
    RuntimeManifestLink link{manifest_entry.value("url", std::string()),
                             manifest_entry.value("sha1", std::string())};
    if (link.url.empty())
        throw GameInstallError("자바 런타임 목록에 내려받을 주소가 없습니다.");
    return link;
}

RuntimeInstallation::RuntimeInstallation(net::ParallelDownloader& downloader, RuntimeFileWork work)
    : m_downloader(downloader), m_requests(asked(work.requests)), m_work(std::move(work)) {}

std::vector<net::DownloadRequest>
RuntimeInstallation::asked(std::vector<net::DownloadRequest> requests) {
    for (auto& request : requests) {
        // The runtime's files come before the bulk; its index and manifest, which they follow
        // from, keep leading.
        if (request.priority == net::Priority::normal)
            request.priority = net::Priority::early;
        m_outstanding.insert(request.target.native());
    }
    return requests;
}

std::vector<net::DownloadRequest>
RuntimeInstallation::follow_ups(const net::DownloadRequest& in_place) {
    m_outstanding.erase(in_place.target.native());
    if (!m_lookup)
        return {};
    Lookup& lookup = *m_lookup;
    if (in_place.target == lookup.index) {
        json index;
        try {
            index = files::parse_outside_json(read_whole_file(lookup.index));
        } catch (const files::JsonError&) {
            throw GameInstallError("자바 런타임 목록을 읽지 못했습니다.");
        }
        const auto link =
            runtime_manifest_link(index, lookup.platform, lookup.requirement.component);
        if (!link) {
            if (!find_system_java(lookup.requirement.major_version, getenv_text("JAVA_HOME"),
                                  getenv_text("PATH"), lookup.os))
                no_java_anywhere(lookup.requirement, lookup.os);
            m_system_java = true;
            m_lookup.reset();
            m_partial.reset();
            // The folders made to hold the work go too: the platform's, the component's and
            // "runtime" (each only when left empty; fs::remove never empties a folder).
            std::error_code error;
            const fs::path platform_folder = m_home.parent_path();
            for (const fs::path& folder : {platform_folder, platform_folder.parent_path(),
                                           platform_folder.parent_path().parent_path()})
                fs::remove(folder, error);
            return {};
        }
        net::DownloadRequest manifest{net::apply_mirror(link->url, lookup.mirror_base),
                                      lookup.manifest, link->sha1, std::nullopt,
                                      net::Priority::leads};
        manifest.size_limit = max_runtime_list_bytes;
        return asked({manifest});
    }
    if (in_place.target == lookup.manifest) {
        m_manifest_bytes = read_whole_file(lookup.manifest);
        json manifest;
        try {
            manifest = files::parse_outside_json(m_manifest_bytes);
        } catch (const files::JsonError&) {
            throw GameInstallError("자바 런타임 파일 목록을 읽지 못했습니다.");
        }
        m_work =
            prepare_runtime_files(m_downloader, manifest, m_partial->path(), lookup.mirror_base);
        return asked(m_work.requests);
    }
    return {};
}

void RuntimeInstallation::finish(const InstallerCallbacks& callbacks) {
    if (m_system_java)
        return;
    if (m_lookup && m_manifest_bytes.empty())
        throw GameInstallError("자바 런타임 파일 목록을 받지 못했습니다.");
    m_lookup.reset();
    finish_runtime_files(m_downloader, m_work, callbacks);
    if (!m_partial)
        return;
    // The stored manifest, flushed, and then the flushed move make it count as installed.
    write_file_atomically(m_stored_manifest, m_manifest_bytes, files::Durability::flushed);
    const fs::path partial_path = m_partial->path();
    try {
        m_partial->commit_as(m_home);
        m_downloader.verified_files().moved(partial_path, m_home);
    } catch (const std::system_error& failure) {
        throw GameInstallError(
            "자바 런타임을 제자리에 옮기지 못했습니다: " + generic_path_text(m_home) + " (" +
            files::describe_file_error(failure.code()) + ")");
    }
}

std::unique_ptr<RuntimeInstallation> prepare_java_runtime(net::ParallelDownloader& downloader,
                                                          const RuntimeSources& sources,
                                                          const fs::path& game_directory,
                                                          const JavaRequirement& requirement,
                                                          const platform::HostSystem& os) {
    const auto platform = runtime_platform(os);
    auto fall_back_to_system = [&]() -> std::unique_ptr<RuntimeInstallation> {
        if (!find_system_java(requirement.major_version, getenv_text("JAVA_HOME"),
                              getenv_text("PATH"), os))
            no_java_anywhere(requirement, os);
        return nullptr;
    };
    if (!platform)
        return fall_back_to_system();

    const fs::path home = runtime_home(game_directory, requirement.component, *platform);
    const fs::path stored_manifest = stored_manifest_path(home);
    files::sweep_work_folders(home.parent_path(), runtime_work_stem);
    files::sweep_partial_files(game_directory / "runtime", files::SweepDepth::whole_tree);
    std::error_code error;
    if (fs::is_directory(home, error) && fs::is_regular_file(stored_manifest, error)) {
        json manifest;
        try {
            manifest = files::parse_outside_json(read_whole_file(stored_manifest));
        } catch (const files::JsonError&) {
            manifest = json();
        }
        // Checked against its stored manifest and repaired in place.
        if (manifest.is_object())
            return std::make_unique<RuntimeInstallation>(
                downloader, prepare_runtime_files(downloader, manifest, home, sources.mirror_base));
    }

    // Fill a folder beside the final one; only a complete runtime gets the final name. The index
    // and the manifest come into a folder of their own (same stem, so swept the same way) as
    // the first files of the caller's download.
    auto installation = std::make_unique<RuntimeInstallation>(downloader, RuntimeFileWork{});
    try {
        installation->m_partial.emplace(home.parent_path(), runtime_work_stem);
        installation->m_lookup.reset(new RuntimeInstallation::Lookup{
            *platform,
            requirement,
            os,
            sources.mirror_base,
            files::WorkFolder(home.parent_path(), runtime_work_stem),
            {},
            {}});
    } catch (const std::system_error& failure) {
        throw_write_failure(home, failure);
    }
    auto& lookup = *installation->m_lookup;
    lookup.index = lookup.folder.path() / "index.json";
    lookup.manifest = lookup.folder.path() / "manifest.json";
    net::DownloadRequest index{net::apply_mirror(sources.index_url, sources.mirror_base),
                               lookup.index,
                               {},
                               std::nullopt,
                               net::Priority::leads};
    index.size_limit = max_runtime_list_bytes;
    installation->m_requests = installation->asked({index});
    installation->m_home = home;
    installation->m_stored_manifest = stored_manifest;
    return installation;
}

} // namespace corvane::gameinstall
