#include "files/outside_json.h"

#include "files/text_decoding.h"

namespace corvane::files {

namespace {

std::string shortened(std::string text) {
    return shortened_utf8(std::move(text), json_wording_limit);
}

// Refuses a document whose brackets nest deeper than max_json_depth, in one pass over the
// bytes before anything is built. Strings are stepped over (a bracket inside one does not
// count); for a document that is not JSON at all the count may be off, but the parser then
// refuses it anyway. (The JSON library's callback parser can check depth too, but it looks
// through every member of an object each time one ends: quadratic in an asset index.)
void refuse_deep_nesting(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_json_depth) {
                const std::string message = "JSON 문서가 너무 깊게 중첩되어 있습니다 (최대 " +
                                            std::to_string(max_json_depth) + "단계)";
                throw JsonError(message, i, message);
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
}

} // namespace

nlohmann::json parse_outside_json(std::string_view text) {
    refuse_deep_nesting(text);
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        throw JsonError("JSON 형식이 올바르지 않습니다 (" + std::to_string(error.byte) +
                            "번째 바이트 부근)",
                        error.byte, shortened(error.what()));
    } catch (const nlohmann::json::exception& error) {
        // A number too large for a double (1e400) ends up here.
        throw JsonError("JSON 문서에 읽을 수 없는 값이 있습니다", 0, shortened(error.what()));
    }
}

} // namespace corvane::files
