#pragma once

#include <string>
#include <string_view>

namespace corvane::files {

// Lower-cases A-Z only, whatever the process's locale: Qt sets the locale from the environment,
// and in a Turkish one std::tolower('I') is not 'i'. For hashes, charset names, file names.
inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = ascii_lower(c);
    return result;
}

} // namespace corvane::files
