#include "gameinstall/version/installed_versions.h"

#include <algorithm>
#include <system_error>

#include "gameinstall/safe_path.h"
#include "gameinstall/version/version_json.h"

namespace corvane::gameinstall {

namespace fs = std::filesystem;

std::vector<InstalledVersion> installed_versions(const fs::path& game_directory) {
    std::vector<InstalledVersion> versions;
    std::error_code error;
    fs::directory_iterator it(game_directory / "versions", error);
    if (error)
        return versions;
    for (const auto& entry : it) {
        std::error_code entry_error;
        if (!entry.is_directory(entry_error))
            continue;
        const std::string id = generic_path_text(entry.path().filename());
        if (complete_version_json(entry.path() / fs::u8path(id + ".json")))
            versions.push_back({id});
    }
    std::sort(versions.begin(), versions.end(),
              [](const InstalledVersion& a, const InstalledVersion& b) { return a.id < b.id; });
    return versions;
}

} // namespace corvane::gameinstall
