#include "gameinstall/java/java_runtime.h"
#include "files/ascii_text.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <system_error>

#include "files/file_hash.h"
#include "files/outside_json.h"
#include "gameinstall/install_error.h"
#include "gameinstall/safe_path.h"
#include "net/url.h"
#include "platform/environment.h"

namespace corvane::gameinstall {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const status_checking_runtime = "자바 런타임 확인 중...";
const char* const status_downloading_runtime = "자바 런타임 다운로드 중";
const char* const status_unpacking_runtime = "자바 런타임 압축 해제 중...";
// Folders being filled with a runtime, beside the runtime's final folder.
const char* const runtime_work_stem = ".corvane-runtime-";
// The runtime index and a runtime's manifest are read whole once in: their downloads stop at
// the size of metadata fetched into memory.
constexpr std::uint64_t max_runtime_list_bytes = 64ull * 1024 * 1024;

std::string getenv_text(const char* name) {
    return platform::environment_variable(name).value_or("");
}

std::optional<int> major_of(const std::string& version) {
    static const std::regex pattern(R"(^(\d+)(?:\.(\d+))?)");
    std::smatch match;
    if (!std::regex_search(version, match, pattern))
        return std::nullopt;
    // A number too large for an int is no Java we know: the candidate is passed over.
    auto number = [](const std::ssub_match& digits) -> std::optional<int> {
        int value = 0;
        const auto [end, error] =
            std::from_chars(&*digits.first, &*digits.first + digits.length(), value);
        if (error != std::errc() || end != &*digits.first + digits.length())
            return std::nullopt;
        return value;
    };
    auto major = number(match[1]);
    if (major && *major == 1 && match[2].matched)
        major = number(match[2]);
    return major;
}

std::string executable_name(const platform::HostSystem& os) {
    return os.name == "windows" ? "java.exe" : "java";
}

std::optional<fs::path> suitable_java(const fs::path& candidate, int minimum_major) {
    std::error_code error;
    if (!fs::is_regular_file(candidate, error))
        return std::nullopt;
    const fs::path real = fs::canonical(candidate, error);
    if (error)
        return std::nullopt;
    const auto major = java_home_major_version(real.parent_path().parent_path());
    if (!major || *major < minimum_major)
        return std::nullopt;
    return real;
}

fs::path stored_manifest_path(const fs::path& home) {
    return home.parent_path() / fs::u8path(generic_path_text(home.filename()) + ".manifest.json");
}

std::optional<std::uint64_t> size_of(const json& download) {
    if (auto size = download.find("size"); size != download.end() && size->is_number_unsigned())
        return size->get<std::uint64_t>();
    return std::nullopt;
}

void make_executable(const fs::path& path) {
    std::error_code error;
    fs::permissions(path,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec |
                        fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add, error);
}

[[noreturn]] void refuse_link(const fs::path& root, const RuntimeLink& link) {
    throw GameInstallError("자바 런타임 밖을 가리키는 링크라서 거부했습니다: " +
                           generic_path_text(link.link.lexically_relative(root)) + " -> " +
                           link.target);
}

// Links are followed on disk, so a path that goes through one of the manifest's own links
// could end anywhere ("a" -> "." then "a/a/a/../../.."). Entries below a link and link
// targets passing through a link are refused; a target may still name a link as its last
// part, since that link's own target is checked the same way.
void refuse_paths_through_links(const fs::path& root, const std::vector<fs::path>& directories,
                                const std::vector<RuntimeFile>& files,
                                const std::vector<RuntimeLink>& links) {
    std::set<fs::path> link_paths;
    for (const auto& link : links)
        link_paths.insert(link.link);
    auto below_a_link = [&](const fs::path& path) {
        for (fs::path parent = path.parent_path(); lies_inside(root, parent);
             parent = parent.parent_path())
            if (link_paths.count(parent) != 0)
                return true;
        return false;
    };
    for (const auto& directory : directories)
        if (below_a_link(directory))
            throw GameInstallError("자바 런타임 링크 아래에 있는 항목이라서 거부했습니다: " +
                                   generic_path_text(directory.lexically_relative(root)));
    for (const auto& file : files)
        if (below_a_link(file.target))
            throw GameInstallError("자바 런타임 링크 아래에 있는 항목이라서 거부했습니다: " +
                                   generic_path_text(file.target.lexically_relative(root)));
    for (const auto& link : links) {
        if (below_a_link(link.link))
            refuse_link(root, link);
        // Walk the target one part at a time, as the system will, without folding "x/.."
        // before knowing what "x" is.
        std::vector<std::string> parts;
        const std::string text = link.target;
        for (std::size_t start = 0; start <= text.size();) {
            std::size_t end = text.find('/', start);
            if (end == std::string::npos)
                end = text.size();
            parts.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        fs::path current = link.link.parent_path();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string& part = parts[i];
            if (part.empty() || part == ".")
                continue;
            if (part == "..") {
                if (current == root || !lies_inside(root, current))
                    refuse_link(root, link);
                current = current.parent_path();
                continue;
            }
            if (windows_misreads(part))
                refuse_link(root, link);
            current /= fs::u8path(part);
            const bool last = i + 1 == parts.size();
            if (!last && link_paths.count(current) != 0)
                refuse_link(root, link);
        }
    }
}

[[noreturn]] void no_java_anywhere(const JavaRequirement& requirement,
                                   const platform::HostSystem& os) {
    const std::string major = std::to_string(requirement.major_version);
    throw GameInstallError("이 컴퓨터(" + os.name + " " + os.arch + ")에 맞는 자바 " + major +
                           " 런타임을 내려받을 수 없고, 설치된 자바 " + major +
                           " 이상도 찾지 못했습니다. 자바 " + major +
                           " 이상을 설치한 뒤 다시 시도해 주세요.");
}

} // namespace

JavaRequirement java_requirement(const json& version) {
    JavaRequirement requirement{"jre-legacy", 8};
    const auto java = version.find("javaVersion");
    if (java == version.end() || !java->is_object())
        return requirement;
    const char* const malformed = "버전 정보의 자바 버전(javaVersion)이 올바르지 않습니다.";
    if (auto component = java->find("component"); component != java->end()) {
        // It names folders of the game directory, so it must be one plain name.
        if (!component->is_string())
            throw GameInstallError(malformed);
        const auto& name = component->get_ref<const std::string&>();
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
            throw GameInstallError(malformed);
        requirement.component = name;
    }
    if (auto major = java->find("majorVersion"); major != java->end()) {
        // Whole numbers only, and ones a Java release could carry.
        if (!major->is_number_integer())
            throw GameInstallError(malformed);
        const bool in_range = major->is_number_unsigned() ? major->get<std::uint64_t>() - 1 < 1000
                                                          : major->get<std::int64_t>() >= 1 &&
                                                                major->get<std::int64_t>() <= 1000;
        if (!in_range)
            throw GameInstallError(malformed);
        requirement.major_version = major->get<int>();
    }
    return requirement;
}

fs::path runtime_home(const fs::path& game_directory, const std::string& component,
                      const std::string& platform) {
    const fs::path runtime = game_directory / "runtime";
    return join_inside(runtime, component + "/" + platform + "/" + component, "자바 런타임 이름");
}

fs::path java_in_home(const fs::path& home, const platform::HostSystem& os) {
    if (os.name == "windows")
        return home / "bin" / "javaw.exe";
    if (os.name == "osx") {
        const fs::path bundled = home / "jre.bundle" / "Contents" / "Home" / "bin" / "java";
        std::error_code error;
        if (fs::exists(bundled, error))
            return bundled;
    }
    return home / "bin" / "java";
}

std::optional<int> java_home_major_version(const fs::path& home) {
    std::ifstream in(home / "release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("JAVA_VERSION=", 0) != 0)
            continue;
        std::string value = line.substr(13);
        if (!value.empty() && value.front() == '"')
            value = value.substr(1);
        return major_of(value);
    }
    return std::nullopt;
}

std::optional<fs::path> find_system_java(int minimum_major, const std::string& java_home,
                                         const std::string& path_list,
                                         const platform::HostSystem& os) {
    const std::string name = executable_name(os);
    if (!java_home.empty())
        if (auto found = suitable_java(fs::u8path(java_home) / "bin" / name, minimum_major))
            return found;
    const char separator = os.name == "windows" ? ';' : ':';
    std::size_t start = 0;
    while (start <= path_list.size()) {
        std::size_t end = path_list.find(separator, start);
        if (end == std::string::npos)
            end = path_list.size();
        const std::string directory = path_list.substr(start, end - start);
        if (!directory.empty())
            if (auto found = suitable_java(fs::u8path(directory) / name, minimum_major))
                return found;
        start = end + 1;
    }
    return std::nullopt;
}

fs::path locate_java(const fs::path& game_directory, const JavaRequirement& requirement,
                     const platform::HostSystem& os) {
    if (const auto platform = runtime_platform(os)) {
        const fs::path java =
            java_in_home(runtime_home(game_directory, requirement.component, *platform), os);
        std::error_code error;
        if (fs::is_regular_file(java, error))
            return java;
    }
    if (auto system = find_system_java(requirement.major_version, getenv_text("JAVA_HOME"),
                                       getenv_text("PATH"), os)) {
        // The game wants the console-less launcher on Windows when the JDK has one.
        if (os.name == "windows") {
            const fs::path windowed = system->parent_path() / "javaw.exe";
            std::error_code error;
            if (fs::is_regular_file(windowed, error))
                return windowed;
        }
        return *system;
    }
    no_java_anywhere(requirement, os);
}

void decompress_lzma_file(const fs::path& source, const fs::path& target, const std::string& sha1,
                          std::optional<std::uint64_t> raw_size) {
    // Output stops one byte past what the manifest promises; without a promise, at the
    // ceiling for files of unknown size.
    const std::uint64_t most = raw_size.value_or(net::max_unsized_download);
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw GameInstallError("파일을 읽지 못했습니다: " + generic_path_text(source));
    std::optional<files::PartialFile> out;
    try {
        out.emplace(target);
    } catch (const std::system_error& error) {
        throw_write_failure(target, error);
    }

    // The partial file goes with `out` on every way out.
    auto fail = [&](const std::string& reason) {
        throw GameInstallError(reason + ": " + generic_path_text(target));
    };

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&stream, lzma_memory_limit) != LZMA_OK)
        fail("압축 해제를 시작하지 못했습니다");
    files::Sha1Hasher hasher;
    std::array<char, 64 * 1024> input{};
    std::array<char, 64 * 1024> output{};
    lzma_action action = LZMA_RUN;
    lzma_ret result = LZMA_OK;
    std::uint64_t written = 0;
    while (result != LZMA_STREAM_END) {
        if (stream.avail_in == 0 && action == LZMA_RUN) {
            in.read(input.data(), input.size());
            stream.next_in = reinterpret_cast<const uint8_t*>(input.data());
            stream.avail_in = static_cast<size_t>(in.gcount());
            if (!in)
                action = LZMA_FINISH;
        }
        stream.next_out = reinterpret_cast<uint8_t*>(output.data());
        // Never more room than one byte past the promised size: a bomb inflates no further.
        const std::size_t room =
            static_cast<std::size_t>(std::min<std::uint64_t>(output.size(), most - written + 1));
        stream.avail_out = room;
        result = lzma_code(&stream, action);
        const std::size_t produced = room - stream.avail_out;
        written += produced;
        if (written > most) {
            lzma_end(&stream);
            fail("압축을 푼 자바 런타임 파일이 목록의 크기보다 큽니다");
        }
        hasher.update(output.data(), produced);
        try {
            out->write(output.data(), produced);
        } catch (const std::system_error& error) {
            lzma_end(&stream);
            throw_write_failure(target, error);
        }
        if (result == LZMA_MEMLIMIT_ERROR) {
            lzma_end(&stream);
            fail("압축된 자바 런타임 파일이 너무 큰 메모리를 요구합니다");
        }
        if (result != LZMA_OK && result != LZMA_STREAM_END) {
            lzma_end(&stream);
            fail("압축된 자바 런타임 파일이 손상되었습니다");
        }
        if (action == LZMA_FINISH && result == LZMA_OK && produced == 0 && stream.avail_in == 0) {
            // All input used and no end reached: the file was cut short.
            lzma_end(&stream);
            fail("압축된 자바 런타임 파일이 중간에 끊겼습니다");
        }
    }
    lzma_end(&stream);
    if (raw_size && written != *raw_size)
        fail("압축을 푼 자바 런타임 파일의 크기가 목록과 다릅니다");
    const std::string actual = hasher.finish_hex();
    if (!sha1.empty() && actual != files::ascii_lower(sha1))
        fail("압축을 푼 자바 런타임 파일의 SHA-1이 맞지 않습니다");
    try {
        out->commit(files::Durability::renamed);
    } catch (const std::system_error& error) {
        throw_write_failure(target, error);
    }
}

RuntimeFilePlan plan_runtime_files(const json& manifest, const fs::path& root) {
    const json files = manifest.value("files", json::object());
    if (!files.is_object())
        throw GameInstallError("자바 런타임 목록의 형식이 올바르지 않습니다.");

    RuntimeFilePlan plan;
    auto& directories = plan.directories;
    auto& regular_files = plan.files;
    auto& links = plan.links;
    // Check every entry before anything is written.
    for (const auto& [name, entry] : files.items()) {
        const fs::path target = join_inside(root, name, "자바 런타임 파일");
        const std::string type = entry.value("type", std::string());
        if (type == "directory") {
            directories.push_back(target);
        } else if (type == "file") {
            const json downloads = entry.value("downloads", json::object());
            const json raw = downloads.value("raw", json::object());
            RuntimeFile file;
            file.target = target;
            file.raw_sha1 = raw.value("sha1", std::string());
            file.raw_size = size_of(raw);
            file.raw_url = raw.value("url", std::string());
            if (auto lzma = downloads.find("lzma"); lzma != downloads.end() && lzma->is_object()) {
                file.lzma_sha1 = lzma->value("sha1", std::string());
                file.lzma_size = size_of(*lzma);
                file.lzma_url = lzma->value("url", std::string());
            }
            file.executable = entry.value("executable", false);
            if (file.raw_url.empty() && file.lzma_url.empty())
                throw GameInstallError("자바 런타임 파일의 주소가 없습니다: " + name);
            // The raw hash is what proves an unpacked file whole.
            if (!files::is_sha1_hex(file.raw_sha1))
                throw GameInstallError("자바 런타임 파일의 SHA-1 값이 없거나 올바르지 않습니다: " +
                                       name);
            regular_files.push_back(std::move(file));
        } else if (type == "link") {
            const std::string link_target = entry.value("target", std::string());
            const fs::path resolved =
                (target.parent_path() / fs::u8path(link_target)).lexically_normal();
            if (link_target.empty() || fs::u8path(link_target).is_absolute() ||
                link_target.front() == '/' ||
                link_target.find_first_of(std::string_view(":\\\0", 3)) != std::string::npos ||
                !lies_inside(root, resolved))
                throw GameInstallError("자바 런타임 밖을 가리키는 링크라서 거부했습니다: " + name +
                                       " -> " + link_target);
            links.push_back({target, link_target});
        }
    }
    refuse_paths_through_links(root, directories, regular_files, links);
    return plan;
}

RuntimeFileWork prepare_runtime_files(net::ParallelDownloader& downloader, const json& manifest,
                                      const fs::path& root, const std::string& mirror_base) {
    RuntimeFileWork work{root, plan_runtime_files(manifest, root), {}, {}};
    const RuntimeFilePlan& plan = work.plan;

    std::error_code error;
    fs::create_directories(root, error);
    for (const auto& directory : plan.directories) {
        refuse_linked_folders(root, directory, "자바 런타임 폴더");
        fs::create_directories(directory, error);
    }

    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const RuntimeFile& file = plan.files[i];
        refuse_linked_folders(root, file.target, "자바 런타임 파일");
        // A link left where a file belongs is replaced, never read or changed through.
        if (!fs::is_symlink(fs::symlink_status(file.target, error)) &&
            downloader.verified_files().matches(file.target, file.raw_sha1, file.raw_size))
            continue;
        if (!file.lzma_url.empty()) {
            work.requests.push_back({net::apply_mirror(file.lzma_url, mirror_base),
                                     fs::path(file.target).concat(".lzma"), file.lzma_sha1,
                                     file.lzma_size});
            work.to_unpack.push_back(i);
        } else {
            work.requests.push_back({net::apply_mirror(file.raw_url, mirror_base), file.target,
                                     file.raw_sha1, file.raw_size});
        }
    }
    return work;
}

void finish_runtime_files(net::ParallelDownloader& downloader, const RuntimeFileWork& work,
                          const InstallerCallbacks& callbacks) {
    const fs::path& root = work.root;
    const auto& regular_files = work.plan.files;
    const auto& links = work.plan.links;
    std::error_code error;
    if (!work.to_unpack.empty()) {
        callbacks.update_status(status_unpacking_runtime);
        for (const std::size_t index : work.to_unpack) {
            const RuntimeFile& file = regular_files[index];
            const fs::path packed = fs::path(file.target).concat(".lzma");
            decompress_lzma_file(packed, file.target, file.raw_sha1, file.raw_size);
            downloader.verified_files().remember(file.target, file.raw_sha1);
            fs::remove(packed, error);
        }
    }
    // A packed download whose unpacking a killed run had already finished.
    std::set<fs::path> listed;
    for (const auto& file : regular_files)
        listed.insert(file.target);
    for (const auto& file : regular_files) {
        const fs::path packed = fs::path(file.target).concat(".lzma");
        if (!file.lzma_url.empty() && listed.count(packed) == 0 &&
            fs::is_regular_file(fs::symlink_status(packed, error)))
            fs::remove(packed, error);
    }
    for (const auto& file : regular_files)
        if (file.executable && !fs::is_symlink(fs::symlink_status(file.target, error)))
            make_executable(file.target);
    const fs::path real_root = fs::canonical(root, error);
    if (error)
        throw GameInstallError("자바 런타임 폴더를 찾지 못했습니다: " + generic_path_text(root));
    for (const auto& link : links) {
        refuse_linked_folders(root, link.link, "자바 런타임 링크");
        fs::remove(link.link, error);
        fs::create_directories(link.link.parent_path(), error);
        fs::create_symlink(fs::u8path(link.target), link.link, error);
        if (!error) {
            // The same check the system will make when the link is followed.
            std::error_code resolve_error;
            const fs::path resolved = fs::weakly_canonical(link.link, resolve_error);
            if (resolve_error || !lies_inside(real_root, resolved)) {
                fs::remove(link.link, error);
                refuse_link(root, link);
            }
            continue;
        }
        // Windows without the symlink privilege: a copy serves the same purpose, unless the
        // copy would take in the runtime itself or the folder the link sits in.
        const fs::path source =
            (link.link.parent_path() / fs::u8path(link.target)).lexically_normal();
        if (source == root.lexically_normal() || lies_inside(source, link.link))
            refuse_link(root, link);
        std::error_code copy_error;
        fs::copy(source, link.link, fs::copy_options::recursive, copy_error);
        if (copy_error)
            throw GameInstallError("자바 런타임 링크를 만들지 못했습니다: " +
                                   generic_path_text(link.link));
    }
}

void install_runtime_files(net::ParallelDownloader& downloader, const json& manifest,
                           const fs::path& root, const std::string& mirror_base,
                           const InstallerCallbacks& callbacks) {
    const RuntimeFileWork work = prepare_runtime_files(downloader, manifest, root, mirror_base);
    if (!work.requests.empty()) {
        PhaseProgress progress(callbacks, status_downloading_runtime);
        downloader.download(work.requests,
                            [&](const net::DownloadProgress& done) { progress.update(done); });
    }
    finish_runtime_files(downloader, work, callbacks);
}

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

std::unique_ptr<RuntimeInstallation>
prepare_java_runtime(net::ParallelDownloader& downloader, const RuntimeSources& sources,
                     const fs::path& game_directory, const JavaRequirement& requirement,
                     const platform::HostSystem& os, const InstallerCallbacks& callbacks) {
    callbacks.update_status(status_checking_runtime);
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
