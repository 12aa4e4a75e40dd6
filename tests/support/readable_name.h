#pragma once

#include <cctype>
#include <string>

namespace corvane::testing {

// A table row's text as a test's name shows it: letters, digits, "." and "-" kept, anything
// else "_" (gtest prints the bytes of the rest), "(empty)" for nothing.
inline std::string readable_name(const std::string& text) {
    if (text.empty())
        return "(empty)";
    std::string name;
    for (unsigned char c : text)
        name.push_back(std::isalnum(c) || c == '.' || c == '-' ? static_cast<char>(c) : '_');
    return name;
}

} // namespace corvane::testing
