#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gameinstall/system_names.h"

namespace corvane::gameinstall {

// One jar of a version, placed under the game directory's "libraries" folder.
struct LibraryFile {
    std::string name;          // Maven coordinates as the JSON gives them
    std::string relative_path; // "/"-separated, checked to stay inside "libraries"
    std::string url;           // empty when the file is made locally (e.g. by Forge)
    std::string sha1;          // empty when the JSON gives none
    std::optional<std::uint64_t> size;
};

// An old-style natives jar (a "natives" map naming a classifier), unpacked into the natives
// folder and kept off the classpath.
struct NativeArchive {
    LibraryFile file;
    std::vector<std::string> exclude; // entry-name prefixes left out when unpacking
};

struct VersionLibraries {
    std::vector<LibraryFile> classpath; // in the JSON's order, each path once
    std::vector<NativeArchive> natives;
};

// The libraries that the version's rules allow on `os`. A library's path comes from
// downloads.artifact.path, else from its Maven name; its URL from downloads.artifact.url, else
// from its "url" repository (or the game's library host) plus the path. New-style natives
// (classifier-named libraries with an os rule) are ordinary classpath jars.
VersionLibraries version_libraries(const nlohmann::json& version, const platform::HostSystem& os);

} // namespace corvane::gameinstall
