/*
 * Turns a runtime manifest into a checked plan, then into downloads, then into a finished folder
 * tree. plan_runtime_files() works on paths as text and refuses a bad entry before the disk is
 * touched; prepare_runtime_files() makes the folders and requests just the files that do not
 * already match. The requests have to be in place before finish_runtime_files() runs, which
 * unpacks, sets executable bits and makes the links last, when the files they may name exist.
 * RuntimeFileWork carries the plan between the steps, and its to_unpack holds positions in
 * plan.files, so that list must not be reordered.
 */
#include "gameinstall/java/runtime_files.h"

#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "files/file_hash.h"
#include "gameinstall/archives/lzma_file.h"
#include "gameinstall/install_error.h"
#include "gameinstall/safe_path.h"
#include "gameinstall/version/metadata_json.h"
#include "net/url.h"

namespace corvane::gameinstall {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const status_downloading_runtime = "자바 런타임 다운로드 중";
const char* const status_unpacking_runtime = "자바 런타임 압축 해제 중...";

// Bits are added and none taken away, so 0644 becomes 0755. An error is dropped, and a file system
// that refuses the change does not stop the installation.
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
    // All links are gathered first, since an entry or a target may name a link that comes later in
    // the list.
    std::set<fs::path> link_paths;
    for (const auto& link : links)
        link_paths.insert(link.link);
    // Climbs from the parent and leaves the path itself untested, so a link is not found to be
    // below itself. With a link at root/a, the path root/a/b/c is tested at root/a/b and then at
    // root/a, where it is refused.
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
        // The bound is <= so that a trailing slash yields a final empty part: "a/" splits into "a"
        // and "". "a" is then not the last part and is refused if it is a link, as the slash makes
        // the system follow it.
        for (std::size_t start = 0; start <= text.size();) {
            std::size_t end = text.find('/', start);
            if (end == std::string::npos)
                end = text.size();
            parts.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        // A relative target is resolved from the folder that holds the link, not from the link
        // itself.
        fs::path current = link.link.parent_path();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string& part = parts[i];
            if (part.empty() || part == ".")
                continue;
            if (part == "..") {
                // Stepping up from the root would leave it. For a link at root/bin/java,
                // "../lib/x" goes to root and on to root/lib/x, while "../../x" is refused at its
                // second "..", even if later parts would lead back in.
                if (current == root || !lies_inside(root, current))
                    refuse_link(root, link);
                current = current.parent_path();
                continue;
            }
            if (windows_misreads(part))
                refuse_link(root, link);
            current /= fs::u8path(part);
            // Judged by position among all parts, "." and ".." included, so "a/." and "a/.." also
            // count as passing through "a".
            const bool last = i + 1 == parts.size();
            if (!last && link_paths.count(current) != 0)
                refuse_link(root, link);
        }
    }
}

} // namespace

RuntimeFilePlan plan_runtime_files(const json& manifest, const fs::path& root) {
    // A manifest without "files" gives an empty plan; a "files" of another JSON type is refused
    // below.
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
        // An entry whose type is missing or is none of the three handled below adds nothing to the
        // plan.
        const std::string type = entry.value("type", std::string());
        if (type == "directory") {
            directories.push_back(target);
        } else if (type == "file") {
            const json downloads = entry.value("downloads", json::object());
            const json raw = downloads.value("raw", json::object());
            RuntimeFile file;
            file.target = target;
            file.raw_sha1 = raw.value("sha1", std::string());
            file.raw_size = download_size(raw);
            file.raw_url = raw.value("url", std::string());
            // The packed form is optional. When it is absent, lzma_url stays empty, and
            // prepare_runtime_files() takes that as the sign to fetch the raw file.
            if (auto lzma = downloads.find("lzma"); lzma != downloads.end() && lzma->is_object()) {
                file.lzma_sha1 = lzma->value("sha1", std::string());
                file.lzma_size = download_size(*lzma);
                file.lzma_url = lzma->value("url", std::string());
            }
            file.executable = entry.value("executable", false);
            // One address is enough, but the raw SHA-1 is required even for a file that is only
            // offered packed.
            if (file.raw_url.empty() && file.lzma_url.empty())
                throw GameInstallError("자바 런타임 파일의 주소가 없습니다: " + name);
            // The raw hash is what proves an unpacked file whole.
            if (!files::is_sha1_hex(file.raw_sha1))
                throw GameInstallError("자바 런타임 파일의 SHA-1 값이 없거나 올바르지 않습니다: " +
                                       name);
            regular_files.push_back(std::move(file));
        } else if (type == "link") {
            const std::string link_target = entry.value("target", std::string());
            // Folding ".." as text is a first check only: "x/.." vanishes here even if "x" is a
            // link, which is why refuse_paths_through_links() walks the same target again part by
            // part.
            const fs::path resolved =
                (target.parent_path() / fs::u8path(link_target)).lexically_normal();
            // The leading slash is tested by itself because Windows does not count "/x" as
            // absolute without a drive. The length 3 is needed to include the NUL character, at
            // which a view made from the bare literal would end.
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
    // The plan is made, and may throw, before the first folder is created, so a refused manifest
    // leaves the disk as it was.
    RuntimeFileWork work{root, plan_runtime_files(manifest, root), {}, {}};
    const RuntimeFilePlan& plan = work.plan;

    std::error_code error;
    // An error is not reported here; if the root is still missing at the end, fs::canonical() in
    // finish_runtime_files() brings it out.
    fs::create_directories(root, error);
    std::unordered_set<fs::path::string_type> plain_folders;
    // The check comes before each creation, because create_directories() would follow a link
    // already on disk and make folders wherever it leads.
    for (const auto& directory : plan.directories) {
        refuse_linked_folders(root, directory, "자바 런타임 폴더", plain_folders);
        fs::create_directories(directory, error);
    }

    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const RuntimeFile& file = plan.files[i];
        refuse_linked_folders(root, file.target, "자바 런타임 파일", plain_folders);
        // A link left where a file belongs is replaced, never read or changed through.
        if (!fs::is_symlink(fs::symlink_status(file.target, error)) &&
            downloader.verified_files().matches(file.target, file.raw_sha1, file.raw_size))
            continue;
        // The packed form is preferred and lands beside its target, bin/java as bin/java.lzma,
        // under the packed hash and size. The raw hash comes into play when finish_runtime_files()
        // unpacks it.
        if (!file.lzma_url.empty()) {
            work.requests.push_back({net::apply_mirror(file.lzma_url, mirror_base),
                                     fs::path(file.target).concat(".lzma"), file.lzma_sha1,
                                     file.lzma_size});
            // A position, not a pointer, so it stays right when the work is moved or copied to its
            // owner.
            work.to_unpack.push_back(i);
        } else {
            work.requests.push_back({net::apply_mirror(file.raw_url, mirror_base), file.target,
                                     file.raw_sha1, file.raw_size});
        }
    }
    // Empty requests mean that the files are already right, not that the work is done:
    // finish_runtime_files() still restores executable bits and links.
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
            // Recorded under the raw hash, the one prepare_runtime_files() asks about. The packed
            // file goes last, so a run stopped before that point still has it beside the unpacked
            // one.
            downloader.verified_files().remember(file.target, file.raw_sha1);
            fs::remove(packed, error);
        }
    }
    // A packed download whose unpacking a killed run had already finished.
    std::set<fs::path> listed;
    // A manifest may itself list a file that ends in ".lzma". If it has both lib/a and lib/a.lzma,
    // the second is part of the runtime and must survive the removal below.
    for (const auto& file : regular_files)
        listed.insert(file.target);
    for (const auto& file : regular_files) {
        const fs::path packed = fs::path(file.target).concat(".lzma");
        if (!file.lzma_url.empty() && listed.count(packed) == 0 &&
            fs::is_regular_file(fs::symlink_status(packed, error)))
            fs::remove(packed, error);
    }
    // Goes over the whole plan, not just the fetched files, so a repair also restores a lost
    // executable bit. Links are passed over because fs::permissions() would follow them and change
    // the file they point to.
    for (const auto& file : regular_files)
        if (file.executable && !fs::is_symlink(fs::symlink_status(file.target, error)))
            make_executable(file.target);
    // The resolved link paths below have links in the root's own path followed too, so they need a
    // root treated alike. If /a is a link to /b, a file under /a/game resolves to /b/game and
    // would seem to lie outside /a/game.
    const fs::path real_root = fs::canonical(root, error);
    if (error)
        throw GameInstallError("자바 런타임 폴더를 찾지 못했습니다: " + generic_path_text(root));
    for (const auto& link : links) {
        refuse_linked_folders(root, link.link, "자바 런타임 링크");
        // Removes an old link itself and not what it points to. It has to go first, since
        // create_symlink() fails on a name that exists.
        fs::remove(link.link, error);
        fs::create_directories(link.link.parent_path(), error);
        fs::create_symlink(fs::u8path(link.target), link.link, error);
        if (!error) {
            // The same check the system will make when the link is followed.
            std::error_code resolve_error;
            // The weak form accepts names that do not exist yet, so a link to another link made
            // later in this loop is not taken for an error.
            const fs::path resolved = fs::weakly_canonical(link.link, resolve_error);
            if (resolve_error || !lies_inside(real_root, resolved)) {
                // Taken away before the throw, so the refused link does not stay on disk for a
                // later run to follow.
                fs::remove(link.link, error);
                refuse_link(root, link);
            }
            continue;
        }
        // Windows without the symlink privilege: a copy serves the same purpose, unless the
        // copy would take in the runtime itself or the folder the link sits in.
        const fs::path source =
            (link.link.parent_path() / fs::u8path(link.target)).lexically_normal();
        // For a link a/b, the target "." names the folder a, and copying a into a/b would take in
        // its own output.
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
    // Does in one call what RuntimeInstallation spreads over a shared download. The plan is
    // checked in this step, so a bad manifest throws before a request is sent.
    const RuntimeFileWork work = prepare_runtime_files(downloader, manifest, root, mirror_base);
    // With nothing to fetch, no download status is shown. The braces also end the progress object
    // before finish_runtime_files() reports its own status.
    if (!work.requests.empty()) {
        PhaseProgress progress(callbacks, status_downloading_runtime);
        downloader.download(work.requests,
                            [&](const net::DownloadProgress& done) { progress.update(done); });
    }
    finish_runtime_files(downloader, work, callbacks);
}

} // namespace corvane::gameinstall
