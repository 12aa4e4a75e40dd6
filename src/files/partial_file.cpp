#include "files/partial_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvane::files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view partial_prefix = ".corvane-";
constexpr std::string_view partial_suffix = ".part";
// Tries at a fresh name when one is taken, or was swept away before it could be locked.
constexpr int name_attempts = 16;

// What this process has open, for a process that ends without unwinding its workers. On
// Windows an open file cannot be removed, so the handle is kept here too: it is closed under
// this lock only, by its owner or by discard_open_partial_files(), whichever comes first.
struct OpenWork {
    std::mutex mutex;
    std::map<fs::path, void*> files;
    std::map<fs::path, void*> folders;
};
using OpenKind = std::map<fs::path, void*> OpenWork::*;

OpenWork& open_work() {
    static OpenWork* work = new OpenWork; // outlives every static destructor
    return *work;
}

void track(OpenKind kind, const fs::path& path, void* handle = nullptr) {
    OpenWork& work = open_work();
    const std::lock_guard lock(work.mutex);
    (work.*kind)[path] = handle;
}

void untrack(OpenKind kind, const fs::path& path) {
    OpenWork& work = open_work();
    const std::lock_guard lock(work.mutex);
    (work.*kind).erase(path);
}

PartialWriteObserver& write_observer() {
    static PartialWriteObserver observer;
    return observer;
}

// Process id, a counter and a random word: no other launcher, earlier or running, and no other
// file of this one picks the same name.
std::string unique_part() {
    static std::atomic<unsigned> counter{0};
    static const unsigned random_word = std::random_device{}();
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    char text[64];
    std::snprintf(text, sizeof(text), "%lu-%u-%08x", process, ++counter, random_word);
    return text;
}

std::string name_text(const fs::path& path) {
    const auto text = path.filename().u8string();
    return std::string(text.begin(), text.end());
}

[[noreturn]] void throw_error(const std::error_code& error, const fs::path& path) {
    const auto text = path.u8string();
    throw std::system_error(error, std::string(text.begin(), text.end()));
}

#ifdef _WIN32

std::error_code last_error() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

// Holding a file or folder open without FILE_SHARE_DELETE keeps every other process from
// deleting or renaming it: that is the lock on this system.
HANDLE open_to_remove(const fs::path& path, bool folder) {
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT |
                        (folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_FLAG_DELETE_ON_CLOSE);
    return CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
}

// Closes the handle of `path` unless discard_open_partial_files() closed it already; either
// way it is no longer tracked afterwards. `before_close` runs first, under the same lock.
template <typename BeforeClose>
void close_tracked(OpenKind kind, const fs::path& path, BeforeClose before_close) {
    OpenWork& work = open_work();
    const std::lock_guard lock(work.mutex);
    const auto it = (work.*kind).find(path);
    if (it == (work.*kind).end())
        return;
    const HANDLE handle = static_cast<HANDLE>(it->second);
    (work.*kind).erase(it);
    before_close(handle);
    CloseHandle(handle);
}

void close_tracked(OpenKind kind, const fs::path& path) {
    close_tracked(kind, path, [](HANDLE) {});
}

void remove_if_unheld(const fs::path& path) {
    HANDLE handle = open_to_remove(path, false);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle); // deleted on close
}

bool folder_unheld(const fs::path& path) {
    HANDLE handle = open_to_remove(path, true);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}

void flush_folder(const fs::path&) {
    // The rename itself was written through; folders cannot be flushed on their own here.
}

#else

std::error_code last_error() {
    return {errno, std::generic_category()};
}

bool same_file(int descriptor, const fs::path& path) {
    struct stat opened {};
    struct stat named {};
    return fstat(descriptor, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Takes the lock of a file or folder just made; false when a sweep removed it in between.
bool hold(int descriptor, const fs::path& path) {
    while (flock(descriptor, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    return same_file(descriptor, path);
}

// Opens a leftover and locks it without waiting; -1 when another process holds it.
int open_unheld(const fs::path& path, int flags) {
    const int descriptor = open(path.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0 || !same_file(descriptor, path)) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

void remove_if_unheld(const fs::path& path) {
    const int descriptor = open_unheld(path, O_NONBLOCK);
    if (descriptor < 0)
        return;
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
        unlink(path.c_str());
    close(descriptor);
}

void flush_folder(const fs::path& folder) {
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        throw_error(last_error(), folder);
    const int result = fsync(descriptor);
    const std::error_code error = last_error();
    close(descriptor);
    // Some file systems cannot flush a folder at all; the rename is as safe as they allow.
    if (result != 0 && error != std::errc::invalid_argument &&
        error != std::errc::operation_not_supported)
        throw_error(error, folder);
}

#endif

} // namespace

PartialFile::PartialFile(const fs::path& target) : m_target(target) {
    const fs::path folder = target.parent_path();
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        const fs::path candidate = folder / fs::u8path(std::string(partial_prefix) + unique_part() +
                                                       std::string(partial_suffix));
#ifdef _WIN32
        // CREATE_NEW fails on any existing name, a link included.
        HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            throw_error(last_error(), target);
        }
        m_handle = handle;
        m_path = candidate;
        track(&OpenWork::files, m_path, handle);
        return;
#else
        const int descriptor =
            open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            if (errno == EEXIST)
                continue;
            throw_error(last_error(), target);
        }
        if (!hold(descriptor, candidate)) {
            close(descriptor);
            continue;
        }
        m_descriptor = descriptor;
        m_path = candidate;
        track(&OpenWork::files, m_path);
        return;
#endif
    }
    throw_error(std::make_error_code(std::errc::file_exists), target);
}

PartialFile::~PartialFile() {
    discard();
}

void PartialFile::write(const char* data, std::size_t size) {
    while (size > 0) {
#ifdef _WIN32
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        {
            // The handle stays valid while tracked: the process may be ending meanwhile.
            OpenWork& work = open_work();
            const std::lock_guard lock(work.mutex);
            if (!work.files.contains(m_path))
                throw_error(std::make_error_code(std::errc::operation_canceled), m_target);
            if (!WriteFile(static_cast<HANDLE>(m_handle), data, piece, &written, nullptr))
                throw_error(last_error(), m_target);
        }
#else
        const ssize_t written = ::write(m_descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw_error(last_error(), m_target);
        }
#endif
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    if (const auto& observer = write_observer())
        observer(m_path, m_target);
}

void PartialFile::commit(Durability durability) {
#ifdef _WIN32
    bool flushed = true;
    bool open = false;
    close_tracked(&OpenWork::files, m_path, [&](HANDLE handle) {
        open = true;
        if (durability == Durability::flushed)
            flushed = FlushFileBuffers(handle);
    });
    m_handle = nullptr;
    if (!open) // taken away by a process that is ending
        throw_error(std::make_error_code(std::errc::operation_canceled), m_target);
    if (!flushed)
        throw_error(last_error(), m_target);
    DWORD flags = MOVEFILE_REPLACE_EXISTING;
    if (durability == Durability::flushed)
        flags |= MOVEFILE_WRITE_THROUGH;
    if (!MoveFileExW(m_path.c_str(), m_target.c_str(), flags))
        throw_error(last_error(), m_target);
    m_path.clear();
#else
    if (durability == Durability::flushed && fsync(m_descriptor) != 0)
        throw_error(last_error(), m_target);
    // Renamed while still open and locked, so no sweep can take it away in between.
    if (::rename(m_path.c_str(), m_target.c_str()) != 0)
        throw_error(last_error(), m_target);
    untrack(&OpenWork::files, m_path);
    m_path.clear();
    const int result = close(m_descriptor);
    m_descriptor = -1;
    if (result != 0)
        throw_error(last_error(), m_target);
    if (durability == Durability::flushed)
        flush_folder(m_target.parent_path());
#endif
}

void PartialFile::discard() {
    if (m_path.empty())
        return;
#ifdef _WIN32
    close_tracked(&OpenWork::files, m_path);
    m_handle = nullptr;
    DeleteFileW(m_path.c_str());
#else
    // Removed while still locked, then closed.
    unlink(m_path.c_str());
    untrack(&OpenWork::files, m_path);
    if (m_descriptor >= 0) {
        close(m_descriptor);
        m_descriptor = -1;
    }
#endif
    m_path.clear();
}

void write_whole_file(const fs::path& target, std::string_view content, Durability durability) {
    PartialFile file(target);
    file.write(content);
    file.commit(durability);
}

void copy_whole_file(const fs::path& source, const fs::path& target, Durability durability) {
    errno = 0;
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw std::system_error(errno != 0 ? std::error_code(errno, std::generic_category())
                                           : std::make_error_code(std::errc::io_error));
    PartialFile file(target);
    std::vector<char> buffer(256 * 1024);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        file.write(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad())
        throw std::system_error(std::make_error_code(std::errc::io_error));
    file.commit(durability);
}

WorkFolder::WorkFolder(const fs::path& parent, std::string_view stem) {
    std::error_code error;
    fs::create_directories(parent, error);
    if (error)
        throw_error(error, parent);
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        const fs::path candidate = parent / fs::u8path(std::string(stem) + unique_part());
#ifdef _WIN32
        if (!CreateDirectoryW(candidate.c_str(), nullptr)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS)
                continue;
            throw_error(last_error(), candidate);
        }
        HANDLE handle = CreateFileW(
            candidate.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            continue; // swept before it could be held
        m_handle = handle;
        m_path = candidate;
        track(&OpenWork::folders, m_path, handle);
        return;
#else
        if (mkdir(candidate.c_str(), 0777) != 0) {
            if (errno == EEXIST)
                continue;
            throw_error(last_error(), candidate);
        }
        const int descriptor =
            open(candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        if (!hold(descriptor, candidate)) {
            close(descriptor);
            continue;
        }
        m_descriptor = descriptor;
        m_path = candidate;
        track(&OpenWork::folders, m_path);
        return;
#endif
    }
    throw_error(std::make_error_code(std::errc::file_exists), parent);
}

WorkFolder::~WorkFolder() {
    if (!m_path.empty()) {
#ifdef _WIN32
        // The handle that holds the folder also keeps it from being deleted, by us too.
        close_tracked(&OpenWork::folders, m_path);
        m_handle = nullptr;
#endif
        std::error_code error;
        fs::remove_all(m_path, error);
        untrack(&OpenWork::folders, m_path);
    }
#ifndef _WIN32
    // Removed while still locked, then released.
    if (m_descriptor >= 0)
        close(m_descriptor);
#endif
}

void WorkFolder::commit_as(const fs::path& target) {
    std::error_code error;
    fs::remove_all(target, error);
    if (error)
        throw_error(error, target);
#ifdef _WIN32
    close_tracked(&OpenWork::folders, m_path);
    m_handle = nullptr;
    if (!MoveFileExW(m_path.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        throw_error(last_error(), target);
#else
    if (::rename(m_path.c_str(), target.c_str()) != 0)
        throw_error(last_error(), target);
#endif
    untrack(&OpenWork::folders, m_path);
    m_path.clear();
    flush_folder(target.parent_path());
}

namespace {

// "<digits>-<digits>-<8 hex digits>", as unique_part() writes it.
bool is_unique_part(std::string_view text) {
    auto digits = [&](char end) {
        const std::size_t stop = text.find(end);
        if (stop == 0 || stop == std::string_view::npos ||
            text.substr(0, stop).find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        text.remove_prefix(stop + 1);
        return true;
    };
    return digits('-') && digits('-') && text.size() == 8 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

bool is_partial_file_name(std::string_view name) {
    if (name.size() <= partial_prefix.size() + partial_suffix.size() ||
        !name.starts_with(partial_prefix) || !name.ends_with(partial_suffix))
        return false;
    name.remove_prefix(partial_prefix.size());
    name.remove_suffix(partial_suffix.size());
    return is_unique_part(name);
}

void sweep_partial_files(const fs::path& folder, SweepDepth depth) {
    auto consider = [](const fs::directory_entry& entry) {
        std::error_code error;
        if (is_partial_file_name(name_text(entry.path())) && entry.is_regular_file(error) &&
            !entry.is_symlink(error))
            remove_if_unheld(entry.path());
    };
    std::error_code error;
    if (depth == SweepDepth::this_folder) {
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            consider(*it);
        return;
    }
    for (fs::recursive_directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error))
        consider(*it);
}

void sweep_work_folders(const fs::path& parent, std::string_view stem) {
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        std::error_code entry_error;
        const std::string name = name_text(path);
        if (!name.starts_with(stem) ||
            !is_unique_part(std::string_view(name).substr(stem.size())) ||
            it->is_symlink(entry_error) || !it->is_directory(entry_error))
            continue;
#ifdef _WIN32
        if (folder_unheld(path))
            fs::remove_all(path, entry_error);
#else
        const int descriptor = open_unheld(path, O_DIRECTORY);
        if (descriptor < 0)
            continue;
        fs::remove_all(path, entry_error);
        close(descriptor);
#endif
    }
}

std::string path_text(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string describe_file_error(const std::error_code& error) {
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return "권한이 없습니다";
    if (error == std::errc::no_space_on_device)
        return "디스크 공간이 부족합니다";
    if (error == std::errc::read_only_file_system)
        return "읽기 전용 디스크입니다";
    if (error == std::errc::file_exists || error == std::errc::not_a_directory)
        return "같은 이름의 파일이 있습니다";
    return error.message();
}

void discard_open_partial_files() {
    OpenWork& work = open_work();
    const std::lock_guard lock(work.mutex);
    std::error_code error;
    // Files first: on Windows a folder goes only once nothing in it is open.
    for (const auto& [path, handle] : work.files) {
#ifdef _WIN32
        CloseHandle(static_cast<HANDLE>(handle));
#endif
        fs::remove(path, error);
    }
    for (const auto& [path, handle] : work.folders) {
#ifdef _WIN32
        CloseHandle(static_cast<HANDLE>(handle));
#endif
        fs::remove_all(path, error);
    }
    work.files.clear();
    work.folders.clear();
}

void set_partial_write_observer(PartialWriteObserver observer) {
    write_observer() = std::move(observer);
}

} // namespace corvane::files
