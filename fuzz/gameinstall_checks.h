#pragma once

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "files/outside_json.h"
#include "fuzz_support.h"
#include "gameinstall/system_names.h"

namespace corvane::fuzz {

// The systems whose rules and paths each version is read for.
inline const std::array<platform::HostSystem, 4>& fuzzed_systems() {
    static const std::array<platform::HostSystem, 4> systems = {{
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

inline int depth_of(const nlohmann::json& value) {
    int deepest = 0;
    if (value.is_structured())
        for (const auto& child : value)
            deepest = std::max(deepest, depth_of(child));
    return deepest + 1;
}

// Read as the launcher reads every document from outside; a refused one is discarded.
inline nlohmann::json parse_or_discard(std::string_view text) {
    try {
        nlohmann::json document = files::parse_outside_json(text);
        require(depth_of(document) <= files::max_json_depth + 1,
                "no document nests deeper than the reader's limit");
        return document;
    } catch (const files::JsonError&) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

} // namespace corvane::fuzz
