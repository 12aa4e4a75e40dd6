#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "files/failure_text.h"
#include "platform/held_file.h"

namespace corvane::files {

// How hard a commit pushes the new file to the disk.
enum class Durability {
    // Renamed into place only: a crash may lose the new file, never leave half of it under the
    // final name while the program runs. For the many files that are checked by hash anyway.
    renamed,
    // Flushed to the disk before the rename and the folder after it, so a power loss leaves
    // the old file or the new one, never an empty one. For the files that decide what counts
    // as installed.
    flushed,
};

// A file being written beside `target` under a hidden name of its own
// (".corvane-<process>-<counter>-<random>.part"). It is created new, never through a link and
// never over an existing file, and held locked while this object lives, so that another
// launcher's sweep leaves it alone. It is removed unless committed, on every way out.
// Failures throw std::system_error whose code names the cause.
class PartialFile {
public:
    explicit PartialFile(const std::filesystem::path& target);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const std::filesystem::path& path() const { return m_file.path(); }
    const std::filesystem::path& target() const { return m_target; }

    void write(const char* data, std::size_t size);
    void write(std::string_view data) { write(data.data(), data.size()); }

    // Closes the file and renames it onto the target, replacing what was there.
    void commit(Durability durability);

    // Closes and removes the file now (also done by the destructor).
    void discard();

private:
    std::filesystem::path m_target;
    platform::HeldFile m_file;
};

// Writes `content` to `target` through a PartialFile.
void write_whole_file(const std::filesystem::path& target, std::string_view content,
                      Durability durability);

// Copies `source` to `target` through a PartialFile, a piece at a time (a game jar is tens of
// megabytes); std::system_error when either side fails.
void copy_whole_file(const std::filesystem::path& source, const std::filesystem::path& target,
                     Durability durability);

// A folder of the launcher's own work, made new under `parent` as `<stem><unique part>` and held
// locked while this object lives; removed with everything in it unless committed.
class WorkFolder {
public:
    WorkFolder(const std::filesystem::path& parent, std::string_view stem);
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return m_folder.path(); }

    // Replaces `target` (a folder beside this one) with this folder, and flushes the parent
    // folder so that the move survives a power loss.
    void commit_as(const std::filesystem::path& target);

private:
    platform::HeldFolder m_folder;
};

enum class SweepDepth { this_folder, whole_tree };

// Removes partial files (".corvane-*.part") that earlier runs left in `folder` (and below, for
// whole_tree) when they were killed. A file another running launcher still holds stays, and so
// does anything not named like the launcher's own partial files. Links are never followed.
void sweep_partial_files(const std::filesystem::path& folder, SweepDepth depth);

// Removes work folders named `<stem>*` directly in `parent` that no running launcher holds.
void sweep_work_folders(const std::filesystem::path& parent, std::string_view stem);

// True when `name` is one of the launcher's partial file names.
bool is_partial_file_name(std::string_view name);


// A path as UTF-8 text, for messages.
std::string path_text(const std::filesystem::path& path);

// Removes every partial file and work folder this process still has open. For a process that
// ends at once while workers are writing (the window closed during a launch).
void discard_open_partial_files();

// Test support: called with a partial file's path and target after each write into it. Never
// set by the launcher itself; a test's child process uses it to stop at a moment that nothing
// outside the process can see (a settings save, an unpacking).
using PartialWriteObserver =
    std::function<void(const std::filesystem::path& partial, const std::filesystem::path& target)>;
void set_partial_write_observer(PartialWriteObserver observer);

} // namespace corvane::files
