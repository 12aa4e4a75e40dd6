#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::content {

// The URLs of a mod list, in file order with duplicates: one per line at every Unicode line
// boundary, each stripped of Unicode white space at both ends, empty lines left out.
std::vector<std::string> parse_mod_list(std::string_view text);

enum class FileNameRules {
    posix,
    windows, // also refuses ":", which would open an alternate data stream there
};

// The rules of the system this program runs on.
FileNameRules native_file_name_rules();

// The name under which a listed mod is stored in the mods folder: the text after the last "/"
// of the URL as listed (query and fragment included), percent-decoded. Returns nothing for a
// name that must never reach the file system: empty, ".", "..", or holding "/" or "\" (and
// ":" under Windows rules), so that a listed URL can never write outside the mods folder.
std::optional<std::string> mod_file_name(std::string_view url,
                                         FileNameRules rules = native_file_name_rules());

} // namespace corvane::content
