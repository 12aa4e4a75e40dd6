#include "platform/held_file.h"
#include "platform/held_registry.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {

namespace fs = std::filesystem;
using held_registry::Kind;

namespace {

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

// Holds the file or folder just made at `path` through `descriptor`, or closes it when a sweep
// took it away meanwhile.
std::error_code hold_new(int descriptor, const fs::path& path, Kind kind, fs::path& held_path,
                         std::intptr_t& handle) {
    if (descriptor < 0 || !hold(descriptor, path)) {
        if (descriptor >= 0)
            close(descriptor);
        return std::make_error_code(std::errc::file_exists);
    }
    handle = descriptor;
    held_path = path;
    held_registry::add(kind, path, descriptor);
    return {};
}

} // namespace

std::error_code HeldFile::create(const fs::path& path) {
    const int descriptor =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno != EEXIST)
        return last_error();
    return hold_new(descriptor, path, Kind::file, m_path, m_handle);
}

std::error_code HeldFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(static_cast<int>(m_handle), data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

std::error_code HeldFile::commit_to(const fs::path& target, bool flush) {
    const int descriptor = static_cast<int>(m_handle);
    if (flush && fsync(descriptor) != 0)
        return last_error();
    // Renamed while still open and locked, so no sweep can take it away in between.
    if (::rename(m_path.c_str(), target.c_str()) != 0)
        return last_error();
    held_registry::remove(Kind::file, m_path);
    m_path.clear();
    m_handle = -1;
    if (close(descriptor) != 0)
        return last_error();
    return flush ? flush_folder(target.parent_path()) : std::error_code{};
}

void HeldFile::discard() noexcept {
    if (m_path.empty())
        return;
    // Removed while still locked, then closed.
    unlink(m_path.c_str());
    held_registry::remove(Kind::file, m_path);
    m_path.clear();
    if (m_handle >= 0)
        close(static_cast<int>(m_handle));
    m_handle = -1;
}

std::error_code HeldFolder::create(const fs::path& path) {
    if (mkdir(path.c_str(), 0777) != 0)
        return errno == EEXIST ? std::make_error_code(std::errc::file_exists) : last_error();
    const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return hold_new(descriptor, path, Kind::folder, m_path, m_handle);
}

std::error_code HeldFolder::move_to(const fs::path& target) {
    if (::rename(m_path.c_str(), target.c_str()) != 0)
        return last_error();
    held_registry::remove(Kind::folder, m_path);
    m_path.clear();
    close(static_cast<int>(m_handle));
    m_handle = -1;
    return {};
}

void HeldFolder::discard() noexcept {
    if (!m_path.empty()) {
        // Removed while still locked, then let go of.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
        held_registry::remove(Kind::folder, m_path);
        m_path.clear();
    }
    if (m_handle >= 0)
        close(static_cast<int>(m_handle));
    m_handle = -1;
}

void remove_file_if_unheld(const fs::path& path) {
    const int descriptor = open_unheld(path, O_NONBLOCK);
    if (descriptor < 0)
        return;
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
        unlink(path.c_str());
    close(descriptor);
}

void remove_folder_if_unheld(const fs::path& path) {
    const int descriptor = open_unheld(path, O_DIRECTORY);
    if (descriptor < 0)
        return;
    std::error_code ignored;
    fs::remove_all(path, ignored);
    close(descriptor);
}

std::error_code flush_folder(const fs::path& folder) {
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return last_error();
    const int result = fsync(descriptor);
    const std::error_code error = last_error();
    close(descriptor);
    // Some file systems cannot flush a folder at all; the rename is as safe as they allow.
    if (result != 0 && error != std::errc::invalid_argument &&
        error != std::errc::operation_not_supported)
        return error;
    return {};
}

void release_all_held() {
    // The descriptors stay open: their owners still use and close them. Removing the paths is
    // what matters here.
    held_registry::release_all([](std::intptr_t) {});
}

unsigned long current_process_id() {
    return static_cast<unsigned long>(getpid());
}

bool is_file_in_use(const std::error_code& error) {
    return error == std::errc::device_or_resource_busy || error == std::errc::text_file_busy;
}

} // namespace corvane::platform
