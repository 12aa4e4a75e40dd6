#include "net/outside_json.h"

#include "net/text_decoding.h"

namespace corvane::net {

namespace {

std::string shortened(std::string text) {
    return shortened_utf8(std::move(text), json_wording_limit);
}

} // namespace

nlohmann::json parse_outside_json(std::string_view text) {
    using Event = nlohmann::json::parse_event_t;
    // `depth` counts the containers already open around the one that starts.
    const auto refuse_deep_nesting = [](int depth, Event event, nlohmann::json&) {
        if ((event == Event::object_start || event == Event::array_start) &&
            depth >= max_json_depth) {
            const std::string text = "JSON 문서가 너무 깊게 중첩되어 있습니다 (최대 " +
                                     std::to_string(max_json_depth) + "단계)";
            throw JsonError(text, 0, text);
        }
        return true;
    };
    try {
        return nlohmann::json::parse(text, refuse_deep_nesting);
    } catch (const nlohmann::json::parse_error& error) {
        throw JsonError("JSON 형식이 올바르지 않습니다 (" + std::to_string(error.byte) +
                            "번째 바이트 부근)",
                        error.byte, shortened(error.what()));
    } catch (const nlohmann::json::exception& error) {
        // A number too large for a double (1e400) ends up here.
        throw JsonError("JSON 문서에 읽을 수 없는 값이 있습니다", 0, shortened(error.what()));
    }
}

} // namespace corvane::net
