#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "gameinstall/game_installer.h"

// CORVANE_BENCH_KNOWN, as run.sh sets it: "ID JSON_URL JSON_SHA1 INDEX_URL INDEX_SHA1", what the
// mirror's manifest and version JSON name (the mirror's hashes are its own), as a launcher knows
// the published ones; "-" for nothing known. Unset: `otherwise`.
inline std::vector<corvane::gameinstall::KnownVersion>
known_versions_from_environment(std::vector<corvane::gameinstall::KnownVersion> otherwise) {
    const char* given = std::getenv("CORVANE_BENCH_KNOWN");
    if (given == nullptr)
        return otherwise;
    std::istringstream words(given);
    corvane::gameinstall::KnownVersion known;
    if (!(words >> known.id >> known.json_url >> known.json_sha1 >> known.asset_index_url >>
          known.asset_index_sha1))
        return {};
    return {known};
}
