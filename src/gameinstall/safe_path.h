#pragma once

#include <filesystem>
#include <string_view>
#include <unordered_set>

#include "files/partial_file.h"

namespace corvane::gameinstall {

// Joins a relative path taken from outside data (a library path, a runtime manifest entry, a
// zip entry) onto `root`, refusing with GameInstallError anything that could land outside
// it: an empty path, an absolute path, a drive letter or any ":" (alternate data streams), a
// backslash, a NUL, a ".." component, or a component that Windows would misread (see
// windows_misreads). "/" separates components; "." ones are dropped. `what` names the data in
// the error message. The same is refused on every system, so a game folder means the same
// everywhere.

std::filesystem::path join_inside(const std::filesystem::path& root, std::string_view relative,
                                  std::string_view what);

// True for a file name that Windows does not take as written: a reserved device name (CON,
// PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$; in any case, also with an extension
// such as "nul.txt") opens the device instead, and a trailing dot or space is dropped.
bool windows_misreads(std::string_view name);

// True when `path` (made absolute and normalised lexically) lies inside `root`.
bool lies_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// Refuses with GameInstallError when `path` is not below `root` or when a folder between them
// (`root` itself not counted) is a symbolic link on disk: writing, creating or deleting through
// one could land outside `root`. The last component may be a link, as it is replaced, never
// followed. `what` names the data in the error message.
void refuse_linked_folders(const std::filesystem::path& root, const std::filesystem::path& path,
                           std::string_view what);
// The same for many paths under one root: a folder found to be no link is noted in
// `plain_folders` and not looked at again (a runtime's hundreds of files share a few dozen).
void refuse_linked_folders(const std::filesystem::path& root, const std::filesystem::path& path,
                           std::string_view what,
                           std::unordered_set<std::filesystem::path::string_type>& plain_folders);

// UTF-8 text of a path with "/" between its parts, for messages and command lines.
std::string generic_path_text(const std::filesystem::path& path);

// Writes `content` beside `target` and renames it into place; GameInstallError on failure.
void write_file_atomically(const std::filesystem::path& target, std::string_view content,
                           files::Durability durability = files::Durability::renamed);

// Throws GameInstallError for a failure to write `target`, with its cause.
[[noreturn]] void throw_write_failure(const std::filesystem::path& target,
                                      const std::system_error& error);

std::string read_whole_file(const std::filesystem::path& path);

} // namespace corvane::gameinstall
