#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::gameinstall {

// Metadata a server or a file sent (a manifest, a version's or Forge's JSON, an asset index),
// read within the bounds of outside JSON. Throws GameInstallError naming `what` when it is not
// such JSON.
nlohmann::json parse_metadata_json(const std::string& text, const std::string& what);

// A download entry's "size" ({"url", "sha1", "size"}, as the game's metadata writes them), or
// nothing when it is missing or not a whole number of bytes.
std::optional<std::uint64_t> download_size(const nlohmann::json& download);

} // namespace corvane::gameinstall
