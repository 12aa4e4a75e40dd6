#include "gameinstall/version/version_json.h"

#include <algorithm>
#include <system_error>

#include "files/outside_json.h"
#include "gameinstall/install_error.h"
#include "gameinstall/safe_path.h"

namespace corvane::gameinstall {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path version_json_path(const fs::path& game_directory, const std::string& id) {
    check_version_id(id);
    return game_directory / "versions" / fs::u8path(id) / fs::u8path(id + ".json");
}

fs::path version_jar_path(const fs::path& game_directory, const std::string& id) {
    check_version_id(id);
    return game_directory / "versions" / fs::u8path(id) / fs::u8path(id + ".jar");
}

fs::path natives_directory(const fs::path& game_directory, const std::string& id) {
    check_version_id(id);
    return game_directory / "versions" / fs::u8path(id) / "natives";
}

void check_version_id(const std::string& id) {
    const bool bad = id.empty() || id == "." || id == ".." || windows_misreads(id) ||
                     id.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos;
    if (bad)
        throw GameInstallError("버전 이름이 올바르지 않습니다: " + id);
}

std::optional<std::string> complete_version_json(const fs::path& json_path) {
    std::error_code error;
    if (!fs::is_regular_file(json_path, error))
        return std::nullopt;
    std::string bytes;
    try {
        bytes = read_whole_file(json_path);
    } catch (const GameInstallError&) {
        return std::nullopt;
    }
    if (!json::accept(bytes))
        return std::nullopt;
    return bytes;
}

bool version_installed(const fs::path& game_directory, const std::string& id) {
    return complete_version_json(version_json_path(game_directory, id)).has_value();
}

json read_version_json(const fs::path& game_directory, const std::string& id) {
    const fs::path path = version_json_path(game_directory, id);
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        throw GameInstallError("설치된 " + id + " 버전을 찾을 수 없습니다.");
    try {
        return files::parse_outside_json(read_whole_file(path));
    } catch (const files::JsonError&) {
        throw GameInstallError(id + " 버전 정보 파일이 손상되었습니다: " + generic_path_text(path));
    }
}

namespace {

bool absent(const json& value) {
    return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

json concatenate(const json& first, const json& second) {
    json result = json::array();
    for (const json* list : {&first, &second})
        if (list->is_array())
            for (const auto& item : *list)
                result.push_back(item);
    return result;
}

} // namespace

json merge_versions(const json& child, const json& parent) {
    json merged = parent.is_object() ? parent : json::object();
    for (const auto& [key, value] : child.items()) {
        if (key == "libraries" || key == "arguments" || key == "inheritsFrom")
            continue;
        if (!absent(value))
            merged[key] = value;
    }
    merged["libraries"] = concatenate(child.value("libraries", json::array()),
                                      parent.value("libraries", json::array()));
    const json child_arguments = child.value("arguments", json::object());
    const json parent_arguments = parent.value("arguments", json::object());
    if (!absent(child_arguments) || !absent(parent_arguments)) {
        json arguments = json::object();
        for (const char* kind : {"game", "jvm"}) {
            const json list = concatenate(parent_arguments.value(kind, json::array()),
                                          child_arguments.value(kind, json::array()));
            if (!list.empty())
                arguments[kind] = list;
        }
        merged["arguments"] = arguments;
    }
    merged.erase("inheritsFrom");
    return merged;
}

ResolvedVersion resolve_version(const fs::path& game_directory, const std::string& id) {
    ResolvedVersion resolved;
    std::vector<json> documents;
    std::string next = id;
    while (true) {
        if (std::find(resolved.chain.begin(), resolved.chain.end(), next) != resolved.chain.end())
            throw GameInstallError("버전 상속 관계가 순환합니다: " + next);
        resolved.chain.push_back(next);
        documents.push_back(read_version_json(game_directory, next));
        const json& current = documents.back();
        const auto parent = current.find("inheritsFrom");
        if (parent == current.end() || !parent->is_string() || parent->get<std::string>().empty())
            break;
        next = parent->get<std::string>();
    }
    json merged = documents.back();
    for (auto it = documents.rbegin() + 1; it != documents.rend(); ++it)
        merged = merge_versions(*it, merged);
    merged.erase("inheritsFrom");
    resolved.merged = std::move(merged);
    return resolved;
}

} // namespace corvane::gameinstall
