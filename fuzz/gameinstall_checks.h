#pragma once

#include <array>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "gameinstall/platform.h"

namespace corvane::fuzz {

// The systems whose rules and paths each version is read for.
inline const std::array<gameinstall::OsDescription, 4>& fuzzed_systems() {
    static const std::array<gameinstall::OsDescription, 4> systems = {{
        {"linux", "x86_64", "6.1.0-28-amd64"},
        {"windows", "x86", "10.0"},
        {"osx", "arm64", "14.1"},
        {"linux", "arm32", "5.10.0"},
    }};
    return systems;
}

// A "/"-separated path from metadata that must stay below its folder.
inline bool stays_below(const std::string& relative) {
    const std::filesystem::path path(relative);
    if (relative.empty() || path.is_absolute() || path.has_root_name() || relative.front() == '/')
        return false;
    for (const auto& part : path)
        if (part == "..")
            return false;
    return relative.find('\\') == std::string::npos && relative.find(':') == std::string::npos;
}

inline bool lies_below(const std::filesystem::path& root, const std::filesystem::path& path) {
    const auto relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

inline nlohmann::json parse_or_discard(std::string_view text) {
    return nlohmann::json::parse(text, nullptr, false);
}

} // namespace corvane::fuzz
