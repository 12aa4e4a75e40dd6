#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/parallel_downloader.h"

namespace corvane::gameinstall {

// Forge's list of promoted builds per game version.
inline constexpr const char* forge_promotions_url =
    "https://files.minecraftforge.net/net/minecraftforge/forge/promotions_slim.json";

// The Forge build promoted for `game_version` in a promotions file: the "recommended" one,
// which Forge marks as stable, else the "latest"; nothing when the version is not listed.
// Only the plain keys "<version>-recommended" and "<version>-latest" count, never
// branch-suffixed ones.
std::optional<std::string> forge_version_from_promotions(const nlohmann::json& promotions,
                                                         const std::string& game_version);

// Fetches the promotions file (through `mirror_base`) and picks the build as above. Throws
// net::DownloadStopped soon after `stop` is requested.
std::optional<std::string> find_forge_version(const std::string& game_version,
                                              net::ParallelDownloader& downloader,
                                              const std::string& mirror_base,
                                              std::stop_token stop = {});

} // namespace corvane::gameinstall
