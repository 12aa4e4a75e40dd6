#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::gameinstall {

// Where a version's files live inside a game directory.
std::filesystem::path version_json_path(const std::filesystem::path& game_directory,
                                        const std::string& id);
std::filesystem::path version_jar_path(const std::filesystem::path& game_directory,
                                       const std::string& id);
std::filesystem::path natives_directory(const std::filesystem::path& game_directory,
                                        const std::string& id);

// Checks that a version id can name a folder of "versions" (no separators, no "..").
void check_version_id(const std::string& id);

// The bytes of a version JSON that counts as installed: a regular file that parses as JSON.
// A missing, empty, cut-short or garbled one (a crash or power loss while it was written) gives
// nullopt, so the version is installed again.
std::optional<std::string> complete_version_json(const std::filesystem::path& json_path);

// True when versions/<id>/<id>.json counts as installed (see complete_version_json).
bool version_installed(const std::filesystem::path& game_directory, const std::string& id);

// Reads versions/<id>/<id>.json.
nlohmann::json read_version_json(const std::filesystem::path& game_directory,
                                 const std::string& id);

// A child version (e.g. a loader) laid over the version it inherits from: the child's
// libraries first, then the parent's; the parent's game and JVM arguments first, then the
// child's; every other member the child's when present, else the parent's. An empty object
// or array, or null, counts as absent, so Forge's "logging": {} keeps the parent's log
// configuration. "inheritsFrom" is dropped from the result.
nlohmann::json merge_versions(const nlohmann::json& child, const nlohmann::json& parent);

struct ResolvedVersion {
    nlohmann::json merged;
    // The launched id first, then each version it inherits from, in order.
    std::vector<std::string> chain;
};

// Reads a version and everything it inherits from out of the game directory and merges them.
ResolvedVersion resolve_version(const std::filesystem::path& game_directory, const std::string& id);

} // namespace corvane::gameinstall
