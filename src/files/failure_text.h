#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace corvane::files {

// `sentence` with a technical detail after it in parentheses (libcurl's own words, the system's
// message, a reader's wording), for whoever helps the player; just `sentence` when the detail is
// empty.
std::string with_detail(std::string sentence, std::string_view detail);

// What a failure of the file system means for the player, in Korean: what happened and what to
// check, for each class a player can meet (no permission, disk full, read-only disk, file in use,
// a name taken by a file, nothing there, a path too long, a disk error); the system's own message
// follows in parentheses only where no class fits.
std::string describe_file_error(const std::error_code& error);

// The system's words for `error` as UTF-8 text: its message where the system gives one in UTF-8,
// else its number.
std::string system_error_words(const std::error_code& error);

} // namespace corvane::files
