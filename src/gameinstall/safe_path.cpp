#include "gameinstall/safe_path.h"

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "gameinstall/install_error.h"

namespace corvane::gameinstall {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(std::string_view relative, std::string_view what) {
    throw GameInstallError("게임 디렉터리 밖을 가리키는 경로라서 거부했습니다 (" +
                           std::string(what) + "): " + std::string(relative));
}

} // namespace

bool windows_misreads(std::string_view name) {
    if (name.empty())
        return false;
    if (name.back() == '.' || name.back() == ' ')
        return true;
    // Windows looks at what comes before the first dot, spaces at its end dropped.
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
        return false;
    const std::string_view number = std::string_view(base).substr(3);
    // Windows counts the superscript digits one to three as digits here too.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

fs::path join_inside(const fs::path& root, std::string_view relative, std::string_view what) {
    if (relative.empty() || relative.front() == '/')
        refuse(relative, what);
    if (relative.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
        refuse(relative, what);
    fs::path result = root;
    bool any = false;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        if (part == ".." || (part != "." && windows_misreads(part)))
            refuse(relative, what);
        if (!part.empty() && part != ".") {
            result /= fs::u8path(std::string(part));
            any = true;
        }
        start = end + 1;
    }
    if (!any)
        refuse(relative, what);
    return result;
}

bool lies_inside(const fs::path& root, const fs::path& path) {
    const fs::path normal_root = fs::absolute(root).lexically_normal();
    const fs::path normal_path = fs::absolute(path).lexically_normal();
    const fs::path relative = normal_path.lexically_relative(normal_root);
    if (relative.empty())
        return false;
    const auto first = *relative.begin();
    return first != ".." && !relative.is_absolute();
}

namespace {

void refuse_linked(const fs::path& root, const fs::path& path, std::string_view what,
                   std::unordered_set<fs::path::string_type>* plain_folders) {
    const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..")
        refuse(generic_path_text(path), what);
    fs::path current = root;
    auto part = relative.begin();
    for (auto next = std::next(part); next != relative.end(); part = next++) {
        current /= *part;
        if (plain_folders && plain_folders->count(current.native()) != 0)
            continue;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(current, error);
        if (status.type() == fs::file_type::not_found)
            return; // nothing below a missing folder exists yet
        if (error || fs::is_symlink(status))
            throw GameInstallError("링크를 거쳐 가는 경로라서 거부했습니다 (" + std::string(what) +
                                   "): " + generic_path_text(path));
        if (plain_folders)
            plain_folders->insert(current.native());
    }
}

} // namespace

void refuse_linked_folders(const fs::path& root, const fs::path& path, std::string_view what) {
    refuse_linked(root, path, what, nullptr);
}

void refuse_linked_folders(const fs::path& root, const fs::path& path, std::string_view what,
                           std::unordered_set<fs::path::string_type>& plain_folders) {
    refuse_linked(root, path, what, &plain_folders);
}

std::string generic_path_text(const fs::path& path) {
    // "/" on every system: a path joined on Windows from a folder and server data would mix "\"
    // and "/", and Windows and Java read "/" as well.
    const auto text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

void write_file_atomically(const fs::path& target, std::string_view content,
                           files::Durability durability) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error)
        throw GameInstallError(
            "폴더를 만들 수 없습니다: " + generic_path_text(target.parent_path()) + " (" +
            files::describe_file_error(error) + ")");
    try {
        files::write_whole_file(target, content, durability);
    } catch (const std::system_error& failure) {
        throw_write_failure(target, failure);
    }
}

void throw_write_failure(const fs::path& target, const std::system_error& error) {
    throw GameInstallError("파일을 쓰지 못했습니다: " + generic_path_text(target) + " (" +
                           files::describe_file_error(error.code()) + ")");
}

std::string read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw GameInstallError("파일을 읽지 못했습니다: " + generic_path_text(path));
    // In pieces: a stream copied into a string stream goes a few bytes at a time.
    std::string text;
    std::vector<char> buffer(64 * 1024);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())), in.gcount() > 0)
        text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        throw GameInstallError("파일을 읽지 못했습니다: " + generic_path_text(path));
    return text;
}

} // namespace corvane::gameinstall
