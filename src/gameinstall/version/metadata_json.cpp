#include "gameinstall/version/metadata_json.h"

#include "files/outside_json.h"
#include "gameinstall/install_error.h"

namespace corvane::gameinstall {

nlohmann::json parse_metadata_json(const std::string& text, const std::string& what) {
    try {
        return files::parse_outside_json(text);
    } catch (const files::JsonError&) {
        throw GameInstallError(what + "의 형식이 올바르지 않습니다.");
    }
}

std::optional<std::uint64_t> download_size(const nlohmann::json& download) {
    if (auto size = download.find("size"); size != download.end() && size->is_number_unsigned())
        return size->get<std::uint64_t>();
    return std::nullopt;
}

} // namespace corvane::gameinstall
