#include "gameinstall/forge/forge_installer.h"
#include "files/ascii_text.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "files/file_hash.h"
#include "gameinstall/archives/zip_entry.h"
#include "gameinstall/forge/forge_process.h"
#include "gameinstall/forge/forge_profile.h"
#include "gameinstall/game_installer.h"
#include "gameinstall/install_error.h"
#include "gameinstall/java/java_locate.h"
#include "gameinstall/safe_path.h"
#include "gameinstall/version/libraries.h"
#include "gameinstall/version/maven.h"
#include "gameinstall/version/metadata_json.h"
#include "gameinstall/version/version_json.h"
#include "net/arrival_report.h"
#include "net/http_client.h"
#include "net/url.h"

namespace corvane::gameinstall {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const forge_maven = "https://maven.minecraftforge.net/net/minecraftforge/forge/";
const char* const status_running_processors = "Forge 설치 작업 실행 중";
// Enough of a failing tool's output to show its error without burying the message.
constexpr std::size_t failure_output_lines = 12;
// A processor silent this long without ending is taken to hang; real ones print as they go.
constexpr std::chrono::minutes processor_quiet_limit{10};
constexpr std::size_t processor_output_bytes = 64 * 1024;

// The files a processor's arguments name in the libraries folder, as they stood before it ran.
// Forge's tools write their outputs in place, so one that fails or is stopped midway (a full
// disk, a failed download beside it) may leave any of them half-written under its final name.
class ArgumentFiles {
public:
    ArgumentFiles(const fs::path& libraries, const std::vector<std::string>& arguments)
        : m_libraries(libraries) {
        for (const auto& argument : arguments) {
            const fs::path path = fs::u8path(argument);
            if (path.is_absolute() && lies_inside(libraries, path))
                m_files.push_back(state_of(path.lexically_normal()));
        }
    }

    // Deletes every one that the run made or changed; the tools never change their inputs.
    void remove_written() const {
        for (const State& before : m_files) {
            const State now = state_of(before.path);
            if (!now.exists ||
                (before.exists && now.size == before.size && now.time == before.time))
                continue;
            try {
                refuse_linked_folders(m_libraries, before.path, "Forge 설치 작업의 결과 파일");
            } catch (const GameInstallError&) {
                continue; // not ours to delete through a link; the failure is reported anyway
            }
            std::error_code error;
            fs::remove(before.path, error);
        }
    }

private:
    struct State {
        fs::path path;
        bool exists = false;
        std::uintmax_t size = 0;
        fs::file_time_type time;
    };
    static State state_of(const fs::path& path) {
        State state;
        state.path = path;
        std::error_code error;
        if (!fs::is_regular_file(path, error))
            return state;
        state.size = fs::file_size(path, error);
        if (!error)
            state.time = fs::last_write_time(path, error);
        state.exists = !error;
        return state;
    }

    fs::path m_libraries;
    std::vector<State> m_files;
};

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// Read access to the entries of a jar by their exact names.
class JarArchive {
public:
    JarArchive(const fs::path& path, std::string what) : m_path(path), m_what(std::move(what)) {
        int error_code = 0;
        m_archive.reset(zip_open(generic_path_text(path).c_str(), ZIP_RDONLY, &error_code));
        if (!m_archive)
            throw GameInstallError(m_what + "을(를) 열지 못했습니다: " + generic_path_text(path));
    }

    bool contains(const std::string& name) const {
        return zip_name_locate(m_archive.get(), name.c_str(), 0) >= 0;
    }

    // A metadata entry, read whole into memory (at most max_zip_text_entry).
    std::string read(const std::string& name) const {
        return read_zip_entry(m_archive.get(), index_of(name), max_zip_text_entry,
                              unreadable(name));
    }

    // Any entry, streamed to `target`; with `sha1`, only data of that SHA-1 reach it.
    void extract(const std::string& name, const fs::path& target, std::string_view sha1 = {},
                 const std::string& corrupt = {}) const {
        extract_zip_entry(m_archive.get(), index_of(name), target, unreadable(name), sha1, corrupt);
    }

private:
    zip_uint64_t index_of(const std::string& name) const {
        const zip_int64_t index = zip_name_locate(m_archive.get(), name.c_str(), 0);
        if (index < 0)
            throw GameInstallError(m_what + "에 " + name +
                                   " 파일이 없습니다: " + generic_path_text(m_path));
        return static_cast<zip_uint64_t>(index);
    }

    std::string unreadable(const std::string& name) const {
        return m_what + "의 " + name + " 파일을 읽지 못했습니다: " + generic_path_text(m_path);
    }

    fs::path m_path;
    std::string m_what;
    std::unique_ptr<zip_t, ArchiveCloser> m_archive;
};

// Folders of files taken out of the installer, in the system's temporary folder.
const char* const temp_folder_stem = "corvane-forge-";
// The installer's folder while it comes in, beside its final place.
const char* const installer_work_stem = ".corvane-installer-";
// A published digest is forty hex digits, sometimes followed by a file name.
constexpr std::uint64_t digest_size_limit = 4096;

// A fresh folder for files taken out of the installer, removed with its content at the end;
// ones that killed runs left behind are removed first.
std::unique_ptr<files::WorkFolder> make_temp_folder() {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error)
        throw GameInstallError("임시 폴더를 만들지 못했습니다.");
    files::sweep_work_folders(temp, temp_folder_stem);
    try {
        return std::make_unique<files::WorkFolder>(temp, temp_folder_stem);
    } catch (const std::system_error& failure) {
        throw GameInstallError("임시 폴더를 만들지 못했습니다 (" +
                               files::describe_file_error(failure.code()) + ")");
    }
}

bool library_in_place(files::VerifiedFiles& verified, const fs::path& target,
                      const LibraryFile& library) {
    std::error_code error;
    if (library.sha1.empty())
        return fs::is_regular_file(target, error);
    return verified.matches(target, library.sha1, library.size);
}

std::string trimmed_first_word(const std::string& text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return "";
    const auto end = text.find_first_of(" \t\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A download's progress told as the bytes it has brought so far.
std::function<void(const net::DownloadProgress&)>
told_as_bytes(std::function<void(std::uint64_t)> observe) {
    return
        [observe = std::move(observe)](const net::DownloadProgress& done) { observe(done.bytes); };
}

// The digest of a ".sha1" sidecar, which holds the hex digest, sometimes followed by the file's
// name.
std::string published_digest(const std::string& text, const std::string& url) {
    std::string digest = files::ascii_lower(trimmed_first_word(text));
    if (!files::is_sha1_hex(digest))
        throw GameInstallError("Forge 설치 프로그램의 SHA-1 값을 읽지 못했습니다: " + url +
                               ".sha1");
    return digest;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i > 0 ? separator : "") + parts[i];
    return text;
}

class ForgeInstallation {
public:
    ForgeInstallation(GameInstaller& installer, const std::string& forge_version,
                      const fs::path& game_directory, const InstallerCallbacks& callbacks)
        : m_installer(installer), m_full_version(forge_full_version(forge_version)),
          m_root(fs::absolute(game_directory).lexically_normal()),
          m_libraries(m_root / "libraries"), m_callbacks(callbacks) {}

    // Fetches the installer when it is not in place yet and reads its profile and version.
    // Like every step before the download, without a text of its own: the caller's text
    // announcing Forge's installation stays up until the download's count replaces it.
    void open();
    // Only the installer, before the installation is asked for (while the player signs in):
    // quiet, ended soon after `stop`, its bytes told to `on_arriving` as they come in.
    void fetch_installer_ahead(std::stop_token stop,
                               const std::function<void(std::uint64_t)>& on_arriving,
                               net::ParallelDownloader* fetcher);
    // open() on a thread and a connection of its own while the caller fetches the game
    // version's metadata; parent() and downloads() only after wait_opened().
    std::future<void> open_beside();
    // Waits for open_beside(), telling the bytes of the installer that come in meanwhile.
    void wait_opened(std::future<void>& opened);
    // The game version this Forge is laid over (after open()).
    const std::string& parent() const { return m_parent; }
    // What this installation downloads over `parent_version`, the game version's JSON: the
    // libraries of Forge's version and profile that the installer does not carry (those it
    // carries are taken out of it now) and, when the processors will run, the mappings.
    std::vector<net::DownloadRequest> downloads(const json& parent_version);
    // downloads(), with the processors as work that runs once their inputs are in, when they
    // are needed and have not run yet.
    Companion companion(const json& parent_version);
    // The whole installation: the game version first when it is missing, then finish().
    void run();
    // Once the game version is installed: the game jar under Forge's name, a check of every
    // file, the processors if they have not run, and Forge's JSON last.
    void finish();

private:
    std::string mirrored(const std::string& url) const {
        return net::apply_mirror(url, m_installer.sources().mirror_base);
    }
    files::VerifiedFiles& verified() { return m_installer.downloader().verified_files(); }
    net::ParallelDownloader& fetcher() {
        if (m_ahead_fetcher)
            return *m_ahead_fetcher;
        return m_side_fetcher ? *m_side_fetcher : m_installer.downloader();
    }
    fs::path fetch_installer();
    struct FetchedDigest {
        std::string sha1; // published beside the installer
        bool jar_in_place = false;
    };
    // The digest published beside the installer at `url` and, fetched with it, the installer
    // at `jar` when it matches.
    FetchedDigest fetch_installer_beside_digest(const std::string& url, const fs::path& jar,
                                                const std::function<void(std::uint64_t)>& observe);
    void take_libraries_from_installer(const std::vector<LibraryFile>& libraries);
    void place_game_jar(const json& parent_version);
    const std::map<std::string, std::string>& data_tokens();
    std::vector<const ForgeProcessor*> client_processors() const;
    bool processors_needed();
    fs::path inside_libraries(const std::string& path, const std::string& what) const;
    std::vector<std::pair<fs::path, std::string>>
    declared_outputs(const ForgeProcessor& processor,
                     const std::map<std::string, std::string>& tokens) const;
    std::optional<net::DownloadRequest> mappings_request(const ForgeProcessor& processor,
                                                         const json& parent_version);
    void run_processors(const fs::path& java, const std::atomic<bool>& stop,
                        const std::function<void()>& step_done);
    void run_processor(const ForgeProcessor& processor,
                       const std::map<std::string, std::string>& tokens, const fs::path& java,
                       const std::atomic<bool>& stop);

    GameInstaller& m_installer;
    std::string m_full_version;
    fs::path m_root;
    fs::path m_libraries;
    const InstallerCallbacks& m_callbacks;
    // Set while open() runs beside the game version's metadata.
    std::unique_ptr<net::ParallelDownloader> m_side_fetcher;
    // The caller's, while the installer is fetched ahead through it.
    net::ParallelDownloader* m_ahead_fetcher = nullptr;
    // The installer's bytes on a slow line; made before open() starts on either thread.
    std::unique_ptr<net::ArrivalReport> m_arrival;
    // Set while the installer is fetched ahead.
    std::stop_token m_stop;
    std::function<void(std::uint64_t)> m_ahead_arriving;

    // Read by open().
    fs::path m_installer_jar;
    std::unique_ptr<JarArchive> m_archive;
    ForgeInstallProfile m_profile;
    std::string m_version_bytes;
    json m_version;
    std::string m_id;
    std::string m_parent;
    // Made on first use: files taken out of the installer and the processors' arguments.
    std::unique_ptr<files::WorkFolder> m_temp;
    std::optional<std::map<std::string, std::string>> m_tokens;
    std::optional<bool> m_processors_needed;
    // Set by the processors' run once all have run well.
    std::atomic<bool> m_processors_ran{false};
};

void ForgeInstallation::open() {
    if (m_archive)
        return;
    m_installer_jar = fetch_installer();
    m_archive = std::make_unique<JarArchive>(m_installer_jar, "Forge 설치 프로그램");
    m_profile = parse_install_profile(
        parse_metadata_json(m_archive->read("install_profile.json"), "Forge 설치 정보"));
    // "/version.json": an entry of the installer, named without the leading "/".
    m_version_bytes = m_archive->read(classify_forge_data(m_profile.json).text);
    m_version = parse_metadata_json(m_version_bytes, "Forge 버전 정보");
    m_id = m_version.value("id", std::string());
    check_version_id(m_id);
    m_parent = m_version.value("inheritsFrom", m_profile.minecraft);
    if (m_id != m_profile.version || m_parent != m_profile.minecraft)
        throw GameInstallError("Forge 설치 프로그램의 버전 정보가 서로 맞지 않습니다: " + m_id);
    check_version_id(m_parent);
}

std::future<void> ForgeInstallation::open_beside() {
    m_side_fetcher = std::make_unique<net::ParallelDownloader>(m_installer.downloader().options());
    m_arrival = std::make_unique<net::ArrivalReport>(m_callbacks.show_arriving);
    return std::async(std::launch::async, [this] {
        struct Back {
            ForgeInstallation& forge;
            ~Back() { forge.m_side_fetcher.reset(); }
        } back{*this};
        open();
    });
}

void ForgeInstallation::wait_opened(std::future<void>& opened) {
    while (opened.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        m_arrival->tell_if_due();
    opened.get();
}

std::vector<net::DownloadRequest> ForgeInstallation::downloads(const json& parent_version) {
    open();
    const platform::HostSystem& os = m_installer.os();
    std::vector<LibraryFile> libraries = version_libraries(m_version, os).classpath;
    const std::vector<LibraryFile> profile_libraries =
        version_libraries(json{{"libraries", m_profile.libraries}}, os).classpath;
    libraries.insert(libraries.end(), profile_libraries.begin(), profile_libraries.end());
    take_libraries_from_installer(libraries);

    std::vector<net::DownloadRequest> requests;
    for (const auto& library : libraries) {
        const fs::path target = join_inside(m_libraries, library.relative_path, "라이브러리 경로");
        // A library without a URL is one the processors make.
        if (library.url.empty() || library_in_place(verified(), target, library))
            continue;
        requests.push_back({mirrored(library.url), target, library.sha1, library.size});
    }
    if (processors_needed())
        for (const ForgeProcessor* processor : client_processors())
            if (processor->downloads_mojang_mappings())
                if (auto mappings = mappings_request(*processor, parent_version))
                    requests.push_back(std::move(*mappings));
    return requests;
}

Companion ForgeInstallation::companion(const json& parent_version) {
    Companion result{downloads(parent_version), std::nullopt};
    if (!processors_needed() || m_processors_ran)
        return result;
    // Their tools and libraries, the mappings and the game jar; data taken out of the installer
    // is in place already.
    CompanionWork work;
    for (const auto& request : result.requests)
        work.needs.push_back(request.target);
    work.needs.push_back(version_jar_path(m_root, m_parent));
    work.label = status_running_processors;
    work.steps = client_processors().size();
    data_tokens();
    const JavaRequirement requirement = java_requirement(merge_versions(m_version, parent_version));
    work.run = [this, requirement](const std::atomic<bool>& stop,
                                   const std::function<void()>& step_done) {
        run_processors(locate_java(m_root, requirement, m_installer.os()), stop, step_done);
    };
    result.work = std::move(work);
    return result;
}

void ForgeInstallation::run() {
    open();
    // Forge is laid over the game version, which must be complete first; Forge's own files
    // come in with the game's, and its processors run while the game's assets come in.
    if (!version_installed(m_root, m_parent))
        m_installer.install_game_version_with(
            m_parent, m_root, m_callbacks,
            [this](const json& parent_version) { return companion(parent_version); });
    finish();
}

void ForgeInstallation::finish() {
    files::sweep_partial_files(version_json_path(m_root, m_id).parent_path(),
                               files::SweepDepth::whole_tree);
    const json parent_version = resolve_version(m_root, m_parent).merged;
    place_game_jar(parent_version);

    // The game version's files under the Forge id: every library of both, the game jar under
    // its new name (already in place, so not fetched), assets and the Java runtime, with
    // Forge's own downloads. After a game install that brought them, all are in place; the
    // processors run beside the download unless they ran with the game's.
    m_installer.install_version_files(merge_versions(m_version, parent_version), m_id, m_root,
                                      m_callbacks, companion(parent_version));

    // Last of all, and flushed: from now on the Forge version is listed as installed.
    write_file_atomically(version_json_path(m_root, m_id), m_version_bytes,
                          files::Durability::flushed);
    m_callbacks.update_status(m_id + " 설치 완료");
}

// On the thread of the work beside the download: touches only what open() and data_tokens()
// have read, and the files.
void ForgeInstallation::run_processors(const fs::path& java, const std::atomic<bool>& stop,
                                       const std::function<void()>& step_done) {
    const auto& tokens = *m_tokens;
    for (const ForgeProcessor* processor : client_processors()) {
        // The mappings it would fetch came with the download.
        if (!processor->downloads_mojang_mappings())
            run_processor(*processor, tokens, java, stop);
        step_done();
    }
    m_processors_ran = true;
}

std::vector<const ForgeProcessor*> ForgeInstallation::client_processors() const {
    std::vector<const ForgeProcessor*> processors;
    for (const auto& processor : m_profile.processors)
        if (processor.runs_on("client"))
            processors.push_back(&processor);
    return processors;
}

// A complete install (its JSON written last) needs no processor run, unless one of the files
// the processors declare has gone missing or been changed since.
// Asked once: the outputs are read whole to check them.
bool ForgeInstallation::processors_needed() {
    if (m_processors_needed)
        return *m_processors_needed;
    bool needed = !version_installed(m_root, m_id);
    const auto& tokens = data_tokens();
    for (const ForgeProcessor* processor : client_processors())
        for (const auto& [path, sha1] : declared_outputs(*processor, tokens))
            needed = needed || !verified().matches(path, sha1);
    return *(m_processors_needed = needed);
}

void ForgeInstallation::fetch_installer_ahead(std::stop_token stop,
                                              const std::function<void(std::uint64_t)>& on_arriving,
                                              net::ParallelDownloader* fetcher) {
    m_ahead_fetcher = fetcher;
    m_stop = std::move(stop);
    m_ahead_arriving = on_arriving ? on_arriving : [](std::uint64_t) {};
    fetch_installer();
}

fs::path ForgeInstallation::fetch_installer() {
    const fs::path jar =
        join_inside(m_libraries, forge_installer_library_path(m_full_version), "라이브러리 경로");
    const fs::path sha1_file =
        jar.parent_path() / fs::u8path(generic_path_text(jar.filename()) + ".sha1");

    files::sweep_partial_files(m_libraries, files::SweepDepth::whole_tree);
    // A jar checked before is used again without asking the network.
    std::error_code error;
    if (fs::is_regular_file(sha1_file, error)) {
        const std::string known =
            files::ascii_lower(trimmed_first_word(read_whole_file(sha1_file)));
        if (files::is_sha1_hex(known) && verified().matches(jar, known))
            return jar;
    }

    const std::string url = forge_installer_url(m_full_version);
    if (!m_arrival)
        m_arrival = std::make_unique<net::ArrivalReport>(m_callbacks.show_arriving);
    // Beside the game's metadata only the installing thread may tell; it does while it waits.
    const bool tell = !m_side_fetcher;
    // Fetched ahead, the bytes go to whoever waits for them, as they come.
    auto observer = [&] { return m_ahead_arriving ? m_ahead_arriving : m_arrival->observer(tell); };
    try {
        const FetchedDigest fetched =
            fetcher().carries_at_once(mirrored(url))
                ? fetch_installer_beside_digest(url, jar, observer())
                : FetchedDigest{published_digest(
                      fetcher().fetch(mirrored(url + ".sha1"), {}, m_stop, observer()), url)};
        const std::string& published = fetched.sha1;
        if (!fetched.jar_in_place)
            fetcher().download({{mirrored(url), jar, published, std::nullopt}},
                               told_as_bytes(observer()), {}, m_stop);
        // Known right to the installation's own downloader too, whichever fetched it.
        verified().remember(jar, published);
        write_file_atomically(sha1_file, published + "\n");
    } catch (const net::NetworkError& failure) {
        throw GameInstallError("Forge " + m_full_version +
                               " 설치 프로그램을 받지 못했습니다: " + failure.what());
    }
    return jar;
}

// Over a connection that carries requests side by side (or none made yet), the digest and the
// installer are asked for at once: asking for the jar only once its digest is in would cost a
// cold launch a round trip, waited for by the whole installation. The jar comes into a folder of
// its own and reaches its name only once it matches the digest; one that does not is left to be
// fetched again the usual way, checked as it streams and tried again if it breaks.
ForgeInstallation::FetchedDigest ForgeInstallation::fetch_installer_beside_digest(
    const std::string& url, const fs::path& jar,
    const std::function<void(std::uint64_t)>& observe) {
    const fs::path folder = jar.parent_path();
    // A folder that cannot be made fails the work folder's creation below, with its cause.
    std::error_code error;
    fs::create_directories(folder, error);
    files::sweep_work_folders(folder, installer_work_stem);
    std::optional<files::WorkFolder> work;
    try {
        work.emplace(folder, installer_work_stem);
    } catch (const std::system_error& failure) {
        throw_write_failure(folder, failure);
    }
    const fs::path digest = work->path() / "installer.sha1";
    const fs::path unchecked = work->path() / jar.filename();
    net::DownloadRequest digest_request{mirrored(url + ".sha1"), digest, {}, std::nullopt};
    digest_request.priority = net::Priority::leads;
    digest_request.size_limit = digest_size_limit;
    fetcher().download({digest_request, {mirrored(url), unchecked, {}, std::nullopt}},
                       told_as_bytes(observe), {}, m_stop);
    FetchedDigest fetched{published_digest(read_whole_file(digest), url)};
    if (files::file_matches(unchecked, fetched.sha1)) {
        try {
            files::copy_whole_file(unchecked, jar, files::Durability::renamed);
        } catch (const std::system_error& failure) {
            throw_write_failure(jar, failure);
        }
        fetched.jar_in_place = true;
    }
    return fetched;
}

void ForgeInstallation::take_libraries_from_installer(const std::vector<LibraryFile>& libraries) {
    std::set<std::string> seen;
    for (const auto& library : libraries) {
        if (!seen.insert(library.relative_path).second)
            continue;
        const fs::path target = join_inside(m_libraries, library.relative_path, "라이브러리 경로");
        const std::string entry = "maven/" + library.relative_path;
        if (library_in_place(verified(), target, library) || !m_archive->contains(entry))
            continue;
        m_archive->extract(entry, target, library.sha1,
                           "Forge 설치 프로그램 안의 라이브러리가 손상되었습니다: " + library.name);
        if (!library.sha1.empty())
            verified().remember(target, library.sha1);
    }
}

void ForgeInstallation::place_game_jar(const json& parent_version) {
    const json client = parent_version.value("downloads", json::object()).value("client", json());
    const std::string sha1 = client.is_object() ? client.value("sha1", std::string()) : "";
    const fs::path source = version_jar_path(m_root, m_parent);
    const fs::path target = version_jar_path(m_root, m_id);
    std::error_code error;
    const auto right = [&](const fs::path& path) {
        return sha1.empty() ? fs::is_regular_file(path, error) : verified().matches(path, sha1);
    };
    if (right(target) || !right(source))
        return; // in place already, or fetched by the version's own download below
    fs::create_directories(target.parent_path(), error);
    try {
        files::copy_whole_file(source, target, files::Durability::renamed);
    } catch (const std::system_error& failure) {
        throw_write_failure(target, failure);
    }
    // Checked as the source was: the version's own download below need not read it again.
    if (!sha1.empty())
        verified().remember(target, sha1);
}

const std::map<std::string, std::string>& ForgeInstallation::data_tokens() {
    if (m_tokens)
        return *m_tokens;
    if (!m_temp)
        m_temp = make_temp_folder();
    std::map<std::string, std::string> tokens;
    for (const auto& [key, raw] : m_profile.client_data) {
        const ForgeDataValue value = classify_forge_data(raw);
        switch (value.kind) {
        case ForgeDataKind::artifact:
            tokens[key] = generic_path_text(artifact_path(m_libraries, value.text));
            break;
        case ForgeDataKind::literal:
            tokens[key] = value.text;
            break;
        case ForgeDataKind::installer_file: {
            const fs::path target =
                join_inside(m_temp->path(), value.text, "설치 프로그램 안의 파일 경로");
            m_archive->extract(value.text, target);
            tokens[key] = generic_path_text(target);
            break;
        }
        }
    }
    tokens["SIDE"] = "client";
    tokens["MINECRAFT_JAR"] = generic_path_text(version_jar_path(m_root, m_parent));
    tokens["MINECRAFT_VERSION"] = m_parent;
    tokens["ROOT"] = generic_path_text(m_root);
    tokens["INSTALLER"] = generic_path_text(m_installer_jar);
    tokens["LIBRARY_DIR"] = generic_path_text(m_libraries);
    return *(m_tokens = std::move(tokens));
}

fs::path ForgeInstallation::inside_libraries(const std::string& path,
                                             const std::string& what) const {
    const fs::path result = fs::u8path(path);
    if (!result.is_absolute() || !lies_inside(m_libraries, result))
        throw GameInstallError("라이브러리 폴더 밖을 가리키는 경로라서 거부했습니다 (" + what +
                               "): " + path);
    return result.lexically_normal();
}

std::vector<std::pair<fs::path, std::string>>
ForgeInstallation::declared_outputs(const ForgeProcessor& processor,
                                    const std::map<std::string, std::string>& tokens) const {
    std::vector<std::pair<fs::path, std::string>> outputs;
    for (const auto& [file, sha1] : processor.outputs) {
        // Checked before anything runs: a wrong output is deleted, so it must be ours to delete.
        const fs::path path = inside_libraries(processor_argument(file, tokens, m_libraries),
                                               "Forge 설치 작업의 결과 파일");
        const std::string hash = files::ascii_lower(replace_forge_tokens(sha1, tokens));
        if (!files::is_sha1_hex(hash))
            throw GameInstallError("Forge 설치 작업의 결과 SHA-1 값이 올바르지 않습니다: " + hash);
        outputs.emplace_back(path, hash);
    }
    return outputs;
}

// Where the mappings that `processor` would fetch go, fetched from the game version's own entry;
// nothing when they are in place already.
std::optional<net::DownloadRequest>
ForgeInstallation::mappings_request(const ForgeProcessor& processor, const json& parent_version) {
    const auto output = processor.output_argument();
    if (!output)
        throw GameInstallError("매핑 파일 작업에 결과 경로(--output)가 없습니다.");
    const fs::path target =
        inside_libraries(processor_argument(*output, data_tokens(), m_libraries), "매핑 파일 경로");
    const json mappings =
        parent_version.value("downloads", json::object()).value("client_mappings", json());
    if (!mappings.is_object() || mappings.value("url", std::string()).empty() ||
        mappings.value("sha1", std::string()).empty())
        throw GameInstallError(m_parent + " 버전 정보에 매핑 파일(client_mappings)이 없습니다.");
    std::optional<std::uint64_t> size;
    if (auto found = mappings.find("size"); found != mappings.end() && found->is_number_unsigned())
        size = found->get<std::uint64_t>();
    const std::string sha1 = mappings["sha1"].get<std::string>();
    if (verified().matches(target, sha1, size))
        return std::nullopt;
    return net::DownloadRequest{mirrored(mappings["url"].get<std::string>()), target, sha1, size};
}

void ForgeInstallation::run_processor(const ForgeProcessor& processor,
                                      const std::map<std::string, std::string>& tokens,
                                      const fs::path& java, const std::atomic<bool>& stop) {
    if (stop)
        throw GameInstallError("Forge 설치 작업을 중단했습니다.");
    const auto outputs = declared_outputs(processor, tokens);
    if (!outputs.empty() && std::all_of(outputs.begin(), outputs.end(), [&](const auto& output) {
            return verified().matches(output.first, output.second);
        }))
        return; // its files are all there and right

    std::error_code error;
    std::vector<std::string> classpath;
    std::vector<std::string> jars{processor.jar};
    jars.insert(jars.end(), processor.classpath.begin(), processor.classpath.end());
    for (const auto& coordinates : jars) {
        const fs::path path = artifact_path(m_libraries, coordinates);
        if (!fs::is_regular_file(path, error))
            throw GameInstallError("Forge 설치 작업에 필요한 라이브러리가 없습니다: " +
                                   coordinates);
        classpath.push_back(generic_path_text(path));
    }
    const JarArchive tool(artifact_path(m_libraries, processor.jar), "Forge 설치 작업 도구");
    const auto main_class = manifest_main_class(tool.read("META-INF/MANIFEST.MF"));
    if (!main_class || main_class->empty())
        throw GameInstallError("Forge 설치 작업 도구에 시작 클래스(Main-Class)가 없습니다: " +
                               processor.jar);

    std::vector<std::string> command{generic_path_text(java), "-cp",
                                     join(classpath, classpath_separator(m_installer.os())),
                                     *main_class};
    std::vector<std::string> arguments;
    for (const auto& argument : processor.args)
        arguments.push_back(processor_argument(argument, tokens, m_libraries));
    command.insert(command.end(), arguments.begin(), arguments.end());

    const ArgumentFiles argument_files(m_libraries, arguments);
    const platform::CapturedRun result =
        run_captured(command, processor_output_bytes, processor_quiet_limit, &stop);
    if (result.stopped || result.timed_out || !result.exited || result.exit_code != 0)
        argument_files.remove_written();
    if (result.stopped)
        throw GameInstallError("Forge 설치 작업을 중단했습니다: " + processor.jar);
    if (result.timed_out)
        throw GameInstallError("Forge 설치 작업(" + processor.jar + ")이 " +
                               std::to_string(processor_quiet_limit.count()) +
                               "분 동안 아무 출력 없이 끝나지 않아 중단했습니다.");
    if (!result.exited || result.exit_code != 0) {
        const std::string how = result.exited ? "종료 코드 " + std::to_string(result.exit_code)
                                : result.exit_code < 0 ? std::string("종료 상태를 알 수 없음")
                                                       : "신호 " + std::to_string(result.exit_code);
        std::string message = "Forge 설치 작업이 실패했습니다: " + processor.jar + " (" + how + ")";
        const std::string tail = last_lines(result.output, failure_output_lines);
        if (!tail.empty())
            message += "\n마지막 출력:\n" + tail;
        throw GameInstallError(message);
    }

    std::vector<std::string> wrong;
    for (const auto& [path, sha1] : outputs) {
        // Read whole: just written, it may keep the size and time of what stood there before.
        if (files::file_matches(path, sha1)) {
            verified().remember(path, sha1);
            continue;
        }
        refuse_linked_folders(m_libraries, path, "Forge 설치 작업의 결과 파일");
        fs::remove(path, error);
        wrong.push_back(generic_path_text(path));
    }
    if (!wrong.empty())
        throw GameInstallError(
            "Forge 설치 작업(" + processor.jar +
            ")이 만든 파일의 SHA-1이 맞지 않아 지웠습니다: " + join(wrong, ", "));
}

} // namespace

std::string forge_full_version(const std::string& forge_version, const std::string& game_version) {
    const bool allowed =
        !forge_version.empty() && forge_version.front() != '.' &&
        std::all_of(forge_version.begin(), forge_version.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '+';
        });
    if (!allowed || forge_version.find("..") != std::string::npos)
        throw GameInstallError("Forge 버전 이름이 올바르지 않습니다: " + forge_version);
    if (forge_version.find('-') != std::string::npos)
        return forge_version;
    return game_version + "-" + forge_version;
}

std::string forge_installer_url(const std::string& full_version) {
    return forge_maven + full_version + "/forge-" + full_version + "-installer.jar";
}

std::string forge_installer_library_path(const std::string& full_version) {
    return maven_path("net.minecraftforge:forge:" + full_version + ":installer");
}

void ForgeInstaller::install_game_version_with_forge(const std::string& version_id,
                                                     const std::string& forge_version,
                                                     const fs::path& game_directory,
                                                     const InstallerCallbacks& callbacks) {
    try {
        ForgeInstallation forge(m_games, forge_version, game_directory, callbacks);
        // The installer comes in while the game version's metadata does: both are known to be
        // needed from the start.
        std::future<void> opened = forge.open_beside();
        bool laid_over = false;
        m_games.install_game_version_with(
            version_id, game_directory, callbacks, [&](const json& version) {
                forge.wait_opened(opened);
                laid_over = forge.parent() == version_id;
                return laid_over ? forge.companion(version) : Companion{};
            });
        if (laid_over)
            forge.finish();
    } catch (const json::exception&) {
        throw GameInstallError("Forge " + forge_version + " 설치 정보의 형식이 올바르지 않습니다.");
    }
}

void ForgeInstaller::fetch_installer_ahead(const std::string& forge_version,
                                           const fs::path& game_directory, std::stop_token stop,
                                           const std::function<void(std::uint64_t)>& on_arriving,
                                           net::ParallelDownloader* fetcher) {
    const InstallerCallbacks quiet;
    ForgeInstallation(m_games, forge_version, game_directory, quiet)
        .fetch_installer_ahead(std::move(stop), on_arriving, fetcher);
}

void ForgeInstaller::install_forge_version(const std::string& forge_version,
                                           const fs::path& game_directory,
                                           const InstallerCallbacks& callbacks) {
    try {
        ForgeInstallation(m_games, forge_version, game_directory, callbacks).run();
    } catch (const json::exception&) {
        // A member of the wrong type somewhere in the installer's metadata.
        throw GameInstallError("Forge " + forge_version + " 설치 정보의 형식이 올바르지 않습니다.");
    }
}

} // namespace corvane::gameinstall
