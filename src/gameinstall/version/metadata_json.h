#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace corvane::gameinstall {

// Metadata a server or a file sent (a manifest, a version's or Forge's JSON, an asset index),
// read within the bounds of outside JSON. Throws GameInstallError naming `what` when it is not
// such JSON.
nlohmann::json parse_metadata_json(const std::string& text, const std::string& what);

} // namespace corvane::gameinstall
