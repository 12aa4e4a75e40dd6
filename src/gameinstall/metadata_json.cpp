#include "gameinstall/metadata_json.h"

#include "gameinstall/install_error.h"
#include "net/outside_json.h"

namespace corvane::gameinstall {

nlohmann::json parse_metadata_json(const std::string& text, const std::string& what) {
    try {
        return net::parse_outside_json(text);
    } catch (const net::JsonError&) {
        throw GameInstallError(what + "의 형식이 올바르지 않습니다.");
    }
}

} // namespace corvane::gameinstall
