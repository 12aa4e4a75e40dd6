#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace corvane::platform {

// True when `error` says that another program holds the file open in a way that keeps this one
// out (on Windows a sharing or lock violation, elsewhere a busy file).
bool is_file_in_use(const std::error_code& error);

// Files and folders that this process made new and holds while it works in them, so that no other
// launcher's sweep takes them away: on Windows an open handle that shares no deletion, elsewhere
// an open descriptor under an exclusive lock. Every held path is registered, so that a process
// ending at once can let go of all of them (release_all_held).

class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile() { discard(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Makes `path` new, never through a link nor over an existing name, open for writing, and
    // holds it. std::errc::file_exists when the name is taken, or the file was swept away before
    // it could be held: another name may be tried.
    std::error_code create(const std::filesystem::path& path);

    // Appends all of `data`; std::errc::operation_canceled once release_all_held() let go of it.
    std::error_code write(const char* data, std::size_t size);

    // Renames the file onto `target`, replacing what was there, and lets go of it. With `flush`,
    // the content reaches the disk before the rename, and the rename before this returns. On a
    // failure before the rename the file is still held, for discard().
    std::error_code commit_to(const std::filesystem::path& target, bool flush);

    // Removes the file, if it is still here, and lets go of it.
    void discard() noexcept;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::intptr_t m_handle = -1;
};

class HeldFolder {
public:
    HeldFolder() = default;
    ~HeldFolder() { discard(); }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // Makes the folder `path` new and holds it; std::errc::file_exists as HeldFile::create.
    std::error_code create(const std::filesystem::path& path);

    // Moves the folder onto `target`, which must not exist, and lets go of it.
    std::error_code move_to(const std::filesystem::path& target);

    // Removes the folder with everything in it, if it is still here, and lets go of it.
    void discard() noexcept;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::intptr_t m_handle = -1;
};

// Removes `path`, a file an earlier run left, unless another process holds it. Links are never
// followed, and only a regular file is removed.
void remove_file_if_unheld(const std::filesystem::path& path);

// Removes `path`, a folder an earlier run left, with everything in it, unless another process
// holds it.
void remove_folder_if_unheld(const std::filesystem::path& path);

// Makes a rename inside `folder` survive a power loss, where the system can flush a folder.
std::error_code flush_folder(const std::filesystem::path& folder);

// Removes every file and then every folder this process still holds, and lets go of them. For a
// process that ends at once while workers are writing; their next step fails, harmlessly.
void release_all_held();

// This process's id, for names no other running launcher picks.
unsigned long current_process_id();

} // namespace corvane::platform
