#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::gameinstall {

struct InstalledVersion {
    std::string id;
};

// One record per folder of <game directory>/versions that holds a complete <id>/<id>.json (one
// that parses), sorted by id
// in byte order so the same folders always give the same listing. The installer writes a
// version's JSON last, so a version appears here only once its installation is complete.
std::vector<InstalledVersion> installed_versions(const std::filesystem::path& game_directory);

} // namespace corvane::gameinstall
