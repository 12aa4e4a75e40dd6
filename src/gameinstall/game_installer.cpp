#include "gameinstall/game_installer.h"
#include "files/ascii_text.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "files/file_hash.h"
#include "gameinstall/archives/natives.h"
#include "gameinstall/install_error.h"
#include "gameinstall/java/java_locate.h"
#include "gameinstall/java/java_runtime.h"
#include "gameinstall/safe_path.h"
#include "gameinstall/version/libraries.h"
#include "gameinstall/version/metadata_json.h"
#include "gameinstall/version/version_json.h"
#include "net/arrival_report.h"
#include "net/url.h"
#include "platform/memory.h"

namespace corvane::gameinstall {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const status_downloading_game_files = "게임 파일 다운로드 중";
const char* const status_unpacking_natives = "네이티브 라이브러리 압축 해제 중...";
const char* const asset_host = "https://resources.download.minecraft.net/";

// A companion's work on a thread of its own, started once the files it needs and the runtime's
// files are in. Everything but the thread's body runs on the installing thread.
class WorkBeside {
public:
    WorkBeside(const CompanionWork& work, RuntimeInstallation* runtime,
               const std::vector<net::DownloadRequest>& requests)
        : m_work(work), m_runtime(runtime) {
        std::unordered_set<fs::path::string_type> requested;
        for (const auto& request : requests)
            requested.insert(request.target.native());
        for (const auto& need : work.needs)
            if (requested.count(need.native()) != 0)
                m_pending.insert(need.native());
    }
    WorkBeside(const WorkBeside&) = delete;
    WorkBeside& operator=(const WorkBeside&) = delete;
    // Left by an exception (the download's): the work is stopped and waited for.
    ~WorkBeside() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // The runtime, once handed to the work, is no longer the download's to tell of files.
    bool holds_runtime() const { return m_started; }

    // A file of the download in place (after the runtime has been told of it).
    void in_place(const fs::path& target) {
        m_pending.erase(target.native());
        if (!m_started && m_pending.empty() && (!m_runtime || m_runtime->files_in()))
            start(true);
    }

    // The runtime is in place and the work's first step has started.
    bool begun() const { return m_begun; }
    std::size_t steps_done() const { return m_done; }

    // Called while the download goes on: a runtime that could not be put in place on the
    // work's thread is the version's own failure, and ends the download. Failed work does not:
    // the version's files still come in, so that the version can be installed without it.
    void throw_if_runtime_failed() const {
        if (m_ended && m_runtime_failure)
            std::rethrow_exception(m_runtime_failure);
    }

    // After the download: starts the work if its files came in only at the end, and waits for
    // it, telling `progress` its steps. Throws the runtime's failure; gives the work's.
    std::exception_ptr finish(const InstallerCallbacks& callbacks,
                              const std::function<void()>& progress) {
        if (!m_started) {
            if (m_runtime)
                m_runtime->finish(callbacks);
            start(false);
        }
        std::unique_lock lock(m_mutex);
        while (!m_ended) {
            m_changed.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            progress();
            lock.lock();
        }
        lock.unlock();
        m_thread.join();
        if (m_runtime_failure)
            std::rethrow_exception(m_runtime_failure);
        // The last step, also when the work ended while the files still came in.
        progress();
        return m_failure;
    }

private:
    void start(bool with_runtime) {
        m_started = true;
        RuntimeInstallation* runtime = with_runtime ? m_runtime : nullptr;
        m_thread = std::thread([this, runtime] {
            try {
                // Quietly: the window's texts are the installing thread's.
                if (runtime)
                    runtime->finish({});
                m_begun = true;
                try {
                    m_work.run(m_stop, [this] {
                        ++m_done;
                        m_changed.notify_all();
                    });
                } catch (...) {
                    m_failure = std::current_exception();
                }
            } catch (...) {
                m_runtime_failure = std::current_exception();
            }
            {
                const std::lock_guard lock(m_mutex);
                m_ended = true;
            }
            m_changed.notify_all();
        });
    }

    const CompanionWork& m_work;
    RuntimeInstallation* m_runtime;
    // By their names' text: every file of the download is looked up here.
    std::unordered_set<fs::path::string_type> m_pending;
    bool m_started = false;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_begun{false};
    std::atomic<std::size_t> m_done{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<bool> m_ended{false};
    // Both written before m_ended is set.
    std::exception_ptr m_runtime_failure;
    std::exception_ptr m_failure;
};

} // namespace

VersionManifestEntry version_manifest_entry(const json& manifest, const std::string& version_id) {
    json entry;
    for (const auto& candidate : manifest.value("versions", json::array()))
        if (candidate.is_object() && candidate.value("id", std::string()) == version_id)
            entry = candidate;
    if (entry.is_null())
        throw GameInstallError("버전 목록에서 " + version_id + " 버전을 찾을 수 없습니다.");
    VersionManifestEntry result{entry.value("url", std::string()),
                                entry.value("sha1", std::string())};
    if (result.url.empty() || !files::is_sha1_hex(result.sha1))
        throw GameInstallError("버전 목록의 " + version_id + " 항목이 올바르지 않습니다.");
    return result;
}

std::vector<AssetObject> asset_objects(const json& index) {
    // Read in place: the index names thousands of objects, and a cold installation waits for
    // this list before it asks for any of them.
    static const json no_objects = json::object();
    const auto found = index.find("objects");
    const json& objects = found != index.end() ? *found : no_objects;
    std::vector<AssetObject> result;
    result.reserve(objects.size());
    std::unordered_set<std::string> seen;
    seen.reserve(objects.size());
    for (const auto& [name, object] : objects.items()) {
        std::string hash = files::ascii_lower(object.value("hash", std::string()));
        if (!files::is_sha1_hex(hash))
            throw GameInstallError("에셋의 해시 값이 올바르지 않습니다: " + name);
        if (seen.insert(hash).second)
            result.push_back({std::move(hash), download_size(object)});
    }
    return result;
}

GameInstaller::GameInstaller(GameSources sources, platform::HostSystem os)
    : m_sources(std::move(sources)), m_os(std::move(os)), m_downloader(m_sources.transfer) {}

std::string GameInstaller::mirrored(const std::string& url) const {
    return net::apply_mirror(url, m_sources.mirror_base);
}

void GameInstaller::install_game_version(const std::string& version_id,
                                         const fs::path& game_directory,
                                         const InstallerCallbacks& callbacks) {
    install_game_version_with(version_id, game_directory, callbacks, {});
}

void GameInstaller::install_game_version_with(const std::string& version_id,
                                              const fs::path& game_directory,
                                              const InstallerCallbacks& callbacks,
                                              const CompanionFiles& companion) {
    try {
        install_from_manifest(version_id, game_directory, callbacks, companion);
    } catch (const json::exception&) {
        // A member of the wrong type somewhere in the metadata.
        throw GameInstallError(version_id + " 버전의 설치 정보 형식이 올바르지 않습니다.");
    }
}

void GameInstaller::install_from_manifest(const std::string& version_id,
                                          const fs::path& game_directory,
                                          const InstallerCallbacks& callbacks,
                                          const CompanionFiles& companion) {
    check_version_id(version_id);
    const fs::path json_path = version_json_path(game_directory, version_id);
    files::sweep_partial_files(json_path.parent_path(), files::SweepDepth::whole_tree);
    std::string version_bytes;
    std::optional<IndexGuess> index_guess;
    std::optional<FetchedAhead> ahead = std::exchange(m_fetched_ahead, std::nullopt);
    if (auto installed = complete_version_json(json_path)) {
        version_bytes = std::move(*installed);
    } else if (ahead && ahead->version_id == version_id &&
               ahead->game_directory == fs::absolute(game_directory).lexically_normal()) {
        version_bytes = std::move(ahead->bytes);
        m_asset_index_ahead = std::move(ahead->asset_index);
    } else {
        // No text of its own for the small fetches: the caller's text announcing the
        // installation stays up until the download's count replaces it, with their bytes after
        // it on a slow line.
        net::ArrivalReport arrival(callbacks.show_arriving);
        VersionFetched fetched = fetch_version_json(version_id, {}, arrival.observer());
        version_bytes = std::move(fetched.json);
        index_guess = std::move(fetched.index);
    }

    const json version = parse_metadata_json(version_bytes, version_id + " 버전 정보");
    if (index_guess)
        m_asset_index_ahead = guessed_asset_index(std::move(*index_guess), version, game_directory);
    json merged = version;
    if (const auto parent = version.find("inheritsFrom");
        parent != version.end() && parent->is_string() && !parent->get<std::string>().empty())
        merged = merge_versions(version, resolve_version(game_directory, *parent).merged);

    const std::exception_ptr companion_failure = install_files_and_work(
        merged, version_id, game_directory, callbacks, companion ? companion(merged) : Companion{});

    // Last of all, and flushed: from now on the version is listed as installed. Also when the
    // companion's work failed: the version's own files are all in, and the next installation
    // of the companion then finds the version complete.
    write_file_atomically(json_path, version_bytes, files::Durability::flushed);
    callbacks.update_status(version_id + " 설치 완료");
    if (companion_failure)
        std::rethrow_exception(companion_failure);
}

void GameInstaller::fetch_version_ahead(const std::string& version_id,
                                        const fs::path& game_directory, std::stop_token stop,
                                        const std::function<void(std::uint64_t)>& on_arriving,
                                        const std::function<bool()>& index_wanted) {
    check_version_id(version_id);
    m_fetched_ahead.reset();
    if (complete_version_json(version_json_path(game_directory, version_id)))
        return;
    VersionFetched fetched = fetch_version_json(version_id, stop, on_arriving);
    FetchedAhead& ahead = m_fetched_ahead.emplace(FetchedAhead{
        fs::absolute(game_directory).lexically_normal(), version_id, std::move(fetched.json)});
    try {
        const json version = parse_metadata_json(ahead.bytes, version_id + " 버전 정보");
        if (fetched.index) {
            ahead.asset_index =
                guessed_asset_index(std::move(*fetched.index), version, ahead.game_directory);
            if (ahead.asset_index)
                return;
        }
        if (index_wanted && !index_wanted())
            return;
        if (auto index = asset_index_request(version, ahead.game_directory);
            index && !m_downloader.verified_files().matches(index->target, index->sha1,
                                                            index->size)) {
            std::string index_bytes =
                m_downloader.fetch(index->url, index->sha1, std::move(stop), on_arriving);
            ahead.asset_index = AssetIndexAhead{std::move(*index), std::move(index_bytes)};
        }
    } catch (const net::DownloadStopped&) {
        throw;
    } catch (const std::exception&) {
        // The installation asks for the index again, and tells what fails then.
    }
}

GameInstaller::VersionFetched
GameInstaller::fetch_version_json(const std::string& version_id, std::stop_token stop,
                                  const std::function<void(std::uint64_t)>& on_arriving) {
    // A version not yet installed: its files follow, most of them assets. Their connections
    // are made while the metadata comes in.
    m_downloader.open_connections(mirrored(asset_host));
    const auto known = std::find_if(
        m_sources.known_versions.begin(), m_sources.known_versions.end(),
        [&version_id](const KnownVersion& version) { return version.id == version_id; });
    std::vector<net::ParallelDownloader::Guess> guesses;
    if (known != m_sources.known_versions.end())
        guesses = {{mirrored(known->json_url), known->json_sha1},
                   {mirrored(known->asset_index_url), known->asset_index_sha1}};
    net::ParallelDownloader::Fetched manifest = m_downloader.fetch_with_guesses(
        mirrored(m_sources.version_manifest_url), {}, guesses, stop, on_arriving);
    const VersionManifestEntry entry =
        version_manifest_entry(parse_metadata_json(manifest.body, "버전 목록"), version_id);
    // The JSON is checked on its exact bytes and later stored as they are: re-serialising would
    // change them.
    if (!guesses.empty() && manifest.guesses[0] && entry.url == known->json_url &&
        files::ascii_lower(entry.sha1) == files::ascii_lower(known->json_sha1)) {
        std::optional<IndexGuess> index;
        if (manifest.guesses[1])
            index = IndexGuess{known->asset_index_url, files::ascii_lower(known->asset_index_sha1),
                               std::move(*manifest.guesses[1])};
        return {std::move(*manifest.guesses[0]), std::move(index)};
    }
    return {m_downloader.fetch(mirrored(entry.url), entry.sha1, std::move(stop), on_arriving),
            std::nullopt};
}

std::optional<GameInstaller::AssetIndexAhead>
GameInstaller::guessed_asset_index(IndexGuess guess, const json& version,
                                   const fs::path& game_directory) {
    const json named = version.value("assetIndex", json::object());
    if (!named.is_object() || named.value("url", std::string()) != guess.url ||
        files::ascii_lower(named.value("sha1", std::string())) != guess.sha1)
        return std::nullopt;
    auto request = asset_index_request(version, game_directory);
    if (!request)
        return std::nullopt;
    return AssetIndexAhead{std::move(*request), std::move(guess.bytes)};
}

void GameInstaller::install_version_files(const json& version, const std::string& id,
                                          const fs::path& game_directory,
                                          const InstallerCallbacks& callbacks,
                                          const Companion& companion) {
    if (const auto companion_failure =
            install_files_and_work(version, id, game_directory, callbacks, companion))
        std::rethrow_exception(companion_failure);
}

std::exception_ptr GameInstaller::install_files_and_work(const json& version, const std::string& id,
                                                         const fs::path& given_directory,
                                                         const InstallerCallbacks& callbacks,
                                                         const Companion& companion) {
    // One spelling for every target, as a loader's installation spells its own: the download
    // tells one file from another by its name's text.
    const fs::path game_directory = fs::absolute(given_directory).lexically_normal();
    // Declared first, so it runs last: what the download held (received batches, the asset
    // index, thousands of requests) is freed by then, also when the installation fails.
    struct ReleaseAtEnd {
        ~ReleaseAtEnd() { platform::release_free_memory(); }
    } release_at_end;
    check_version_id(id);
    const fs::path libraries_directory = game_directory / "libraries";
    files::sweep_partial_files(libraries_directory, files::SweepDepth::whole_tree);
    const VersionLibraries libraries = version_libraries(version, m_os);

    // Libraries, client, log configuration, companion files, the Java runtime and the assets in
    // one go: a phase boundary would leave the connection idle while the last big file of a
    // phase comes in alone.
    const auto runtime =
        prepare_java_runtime(m_downloader, {m_sources.runtime_index_url, m_sources.mirror_base},
                             game_directory, java_requirement(version), m_os);
    std::vector<net::DownloadRequest> requests =
        library_requests(version, id, game_directory, libraries);
    requests.insert(requests.end(), companion.requests.begin(), companion.requests.end());
    if (runtime)
        requests.insert(requests.end(), runtime->requests().begin(), runtime->requests().end());
    // The asset index and the runtime's index lead the download, and what they name joins it
    // as soon as they are in: the line carries the libraries meanwhile.
    const auto asset_index = asset_index_request(version, game_directory);
    if (asset_index) {
        place_asset_index_ahead(*asset_index);
        requests.push_back(*asset_index);
    }
    std::optional<WorkBeside> beside;
    if (companion.work) {
        // What the work waits for comes before the bulk.
        std::unordered_set<fs::path::string_type> needs;
        for (const auto& need : companion.work->needs)
            needs.insert(need.native());
        for (auto& request : requests)
            if (request.priority == net::Priority::normal && needs.count(request.target.native()))
                request.priority = net::Priority::early;
        beside.emplace(*companion.work, runtime.get(), requests);
    }
    PhaseProgress progress(callbacks, status_downloading_game_files);
    if (beside)
        progress.add_work(companion.work->label, companion.work->steps);
    m_downloader.download(
        requests,
        [&](const net::DownloadProgress& done) {
            progress.update(done);
            if (beside) {
                beside->throw_if_runtime_failed();
                if (beside->begun())
                    progress.work_begun();
                progress.work_update(beside->steps_done());
            }
        },
        [&](const net::DownloadRequest& in_place) {
            std::vector<net::DownloadRequest> more;
            if (asset_index && in_place.target == asset_index->target)
                more = asset_object_requests(in_place.target, game_directory);
            else if (runtime && !(beside && beside->holds_runtime()))
                more = runtime->follow_ups(in_place);
            if (beside)
                beside->in_place(in_place.target);
            return more;
        });

    if (!libraries.natives.empty())
        callbacks.update_status(status_unpacking_natives);
    const fs::path natives = natives_directory(game_directory, id);
    std::error_code error;
    fs::create_directories(natives, error);
    for (const auto& archive : libraries.natives)
        extract_natives(
            join_inside(libraries_directory, archive.file.relative_path, "라이브러리 경로"),
            natives, archive.exclude);

    if (beside) {
        progress.files_over();
        return beside->finish(callbacks, [&] {
            if (beside->begun())
                progress.work_begun();
            progress.work_update(beside->steps_done());
        });
    }
    if (runtime)
        runtime->finish(callbacks);
    return nullptr;
}

std::vector<net::DownloadRequest>
GameInstaller::library_requests(const json& version, const std::string& id,
                                const fs::path& game_directory,
                                const VersionLibraries& libraries) const {
    const fs::path libraries_directory = game_directory / "libraries";
    std::vector<net::DownloadRequest> requests;
    auto add_library = [&](const LibraryFile& file) {
        if (file.url.empty())
            return; // made locally by a loader's installer
        requests.push_back({mirrored(file.url),
                            join_inside(libraries_directory, file.relative_path, "라이브러리 경로"),
                            file.sha1, file.size});
    };
    for (const auto& file : libraries.classpath)
        add_library(file);
    for (const auto& archive : libraries.natives)
        add_library(archive.file);

    const json downloads = version.value("downloads", json::object());
    if (auto client = downloads.find("client"); client != downloads.end() && client->is_object())
        requests.push_back({mirrored(client->value("url", std::string())),
                            version_jar_path(game_directory, id),
                            client->value("sha1", std::string()), download_size(*client)});

    const json logging = version.value("logging", json::object());
    if (logging.is_object() && logging.contains("client")) {
        const json file = logging["client"].value("file", json::object());
        const std::string file_id = file.value("id", std::string());
        if (!file_id.empty())
            requests.push_back(
                {mirrored(file.value("url", std::string())),
                 join_inside(game_directory / "assets" / "log_configs", file_id, "로그 설정 파일"),
                 file.value("sha1", std::string()), download_size(file)});
    }
    return requests;
}

// The index fetched ahead goes into place as the download would put it there: the download
// then finds it right and asks for its objects at once.
void GameInstaller::place_asset_index_ahead(const net::DownloadRequest& index) {
    const std::optional<AssetIndexAhead> ahead = std::exchange(m_asset_index_ahead, std::nullopt);
    if (!ahead || ahead->request.target != index.target ||
        files::ascii_lower(ahead->request.sha1) != files::ascii_lower(index.sha1) ||
        (index.size && *index.size != ahead->bytes.size()))
        return;
    write_file_atomically(index.target, ahead->bytes);
    m_downloader.verified_files().remember(index.target, index.sha1);
}

std::optional<net::DownloadRequest>
GameInstaller::asset_index_request(const json& version, const fs::path& game_directory) const {
    const json asset_index = version.value("assetIndex", json::object());
    const std::string index_id = asset_index.value("id", std::string());
    if (index_id.empty())
        return std::nullopt;
    const fs::path assets_directory = game_directory / "assets";
    files::sweep_partial_files(assets_directory, files::SweepDepth::whole_tree);
    net::DownloadRequest request{
        mirrored(asset_index.value("url", std::string())),
        join_inside(assets_directory / "indexes", index_id + ".json", "에셋 목록 이름"),
        asset_index.value("sha1", std::string()), download_size(asset_index)};
    request.priority = net::Priority::leads;
    return request;
}

std::vector<net::DownloadRequest>
GameInstaller::asset_object_requests(const fs::path& index_path,
                                     const fs::path& game_directory) const {
    const json index = parse_metadata_json(read_whole_file(index_path), "에셋 목록");
    const fs::path objects_directory = game_directory / "assets" / "objects";
    const std::string host = mirrored(asset_host);
    std::vector<AssetObject> objects = asset_objects(index);
    std::vector<net::DownloadRequest> requests;
    requests.reserve(objects.size());
    for (AssetObject& object : objects) {
        const std::string relative = object.hash.substr(0, 2) + "/" + object.hash;
        requests.push_back({host + relative, join_inside(objects_directory, relative, "에셋 경로"),
                            std::move(object.hash), object.size});
    }
    return requests;
}

} // namespace corvane::gameinstall
