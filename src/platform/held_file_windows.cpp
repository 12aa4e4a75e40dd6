#include "platform/held_file.h"
#include "platform/held_registry.h"

#include <algorithm>

#include <windows.h>

namespace corvane::platform {

namespace fs = std::filesystem;
using held_registry::Kind;

// An open handle is the lock here: opened without FILE_SHARE_DELETE, it keeps every other process
// from deleting or renaming the file or folder. It also keeps this process from doing so, which
// is why each step below closes the handle first; the handle lives in the register, under its
// lock, so that release_all_held() and the owner never both close it.

namespace {

std::error_code last_error() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

HANDLE as_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

std::intptr_t as_value(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

void close_handle(std::intptr_t handle) {
    CloseHandle(as_handle(handle));
}

HANDLE open_to_remove(const fs::path& path, bool folder) {
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT |
                        (folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_FLAG_DELETE_ON_CLOSE);
    return CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
}

} // namespace

std::error_code HeldFile::create(const fs::path& path) {
    // CREATE_NEW fails on any existing name, a link included.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS ? std::make_error_code(std::errc::file_exists)
                                                   : last_error();
    m_handle = as_value(handle);
    m_path = path;
    held_registry::add(Kind::file, m_path, m_handle);
    return {};
}

std::error_code HeldFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        std::error_code error;
        // The handle stays valid while registered: the process may be ending meanwhile.
        const bool held = held_registry::use(Kind::file, m_path, [&](std::intptr_t handle) {
            if (!WriteFile(as_handle(handle), data, piece, &written, nullptr))
                error = last_error();
        });
        if (!held)
            return std::make_error_code(std::errc::operation_canceled);
        if (error)
            return error;
        data += written;
        size -= written;
    }
    return {};
}

std::error_code HeldFile::commit_to(const fs::path& target, bool flush) {
    std::error_code flush_error;
    const bool held = held_registry::take(Kind::file, m_path, [&](std::intptr_t handle) {
        if (flush && !FlushFileBuffers(as_handle(handle)))
            flush_error = last_error();
        close_handle(handle);
    });
    m_handle = -1;
    if (!held) // let go of by a process that is ending
        return std::make_error_code(std::errc::operation_canceled);
    if (flush_error)
        return flush_error;
    DWORD flags = MOVEFILE_REPLACE_EXISTING;
    if (flush)
        flags |= MOVEFILE_WRITE_THROUGH;
    if (!MoveFileExW(m_path.c_str(), target.c_str(), flags))
        return last_error();
    m_path.clear();
    return {};
}

void HeldFile::discard() noexcept {
    if (m_path.empty())
        return;
    held_registry::take(Kind::file, m_path, close_handle);
    m_handle = -1;
    DeleteFileW(m_path.c_str());
    m_path.clear();
}

std::error_code HeldFolder::create(const fs::path& path) {
    if (!CreateDirectoryW(path.c_str(), nullptr))
        return GetLastError() == ERROR_ALREADY_EXISTS ? std::make_error_code(std::errc::file_exists)
                                                      : last_error();
    const HANDLE handle = CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) // swept before it could be held
        return std::make_error_code(std::errc::file_exists);
    m_handle = as_value(handle);
    m_path = path;
    held_registry::add(Kind::folder, m_path, m_handle);
    return {};
}

std::error_code HeldFolder::move_to(const fs::path& target) {
    held_registry::take(Kind::folder, m_path, close_handle);
    m_handle = -1;
    if (!MoveFileExW(m_path.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        return last_error();
    m_path.clear();
    return {};
}

void HeldFolder::discard() noexcept {
    if (m_path.empty())
        return;
    held_registry::take(Kind::folder, m_path, close_handle);
    m_handle = -1;
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
    m_path.clear();
}

void remove_file_if_unheld(const fs::path& path) {
    const HANDLE handle = open_to_remove(path, false);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle); // deleted on close
}

void remove_folder_if_unheld(const fs::path& path) {
    const HANDLE handle = open_to_remove(path, true);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(handle);
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::error_code flush_folder(const fs::path&) {
    // The rename itself was written through; folders cannot be flushed on their own here.
    return {};
}

void release_all_held() {
    held_registry::release_all(close_handle);
}

unsigned long current_process_id() {
    return GetCurrentProcessId();
}

bool is_file_in_use(const std::error_code& error) {
    if (error.category() != std::system_category())
        return false;
    const auto code = static_cast<DWORD>(error.value());
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
           code == ERROR_USER_MAPPED_FILE;
}

} // namespace corvane::platform
