// The notice arrives in whatever charset its Content-Type names and is shown as UTF-8.
#include <array>

#include "content/unicode_text.h"
#include "files/text_decoding.h"
#include "fuzz_support.h"
#include "settings/password_codec.h"

using namespace corvane;

namespace {

constexpr std::array<std::string_view, 12> charsets = {
    "",         "utf-8",  "utf-16", "utf-16le", "utf-16be",       "iso-8859-1",
    "us-ascii", "euc-kr", "cp949",  "latin1",   "ks_c_5601-1987", "x-no-such-charset",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks a charset; a declared Content-Type is tried as well.
    const std::string_view charset = charsets[data[0] % charsets.size()];
    const std::string_view body = fuzz::as_text(data + 1, size - 1);

    const std::string text = files::decode_text(body, charset);
    fuzz::require(settings::is_valid_utf8(text), "decoded text is UTF-8");
    if ((charset.empty() || charset == "utf-8") && settings::is_valid_utf8(body)) {
        // A leading byte order mark is dropped; the text after it stays as it is.
        const bool marked = body.substr(0, 3) == "\xEF\xBB\xBF";
        fuzz::require(text == body.substr(marked ? 3 : 0), "valid UTF-8 decodes to itself");
    }

    const std::string sanitized = files::sanitize_utf8(body);
    fuzz::require(settings::is_valid_utf8(sanitized), "sanitized text is UTF-8");
    if (settings::is_valid_utf8(body))
        fuzz::require(sanitized == body, "valid UTF-8 stays as it is");

    const std::string declared = files::charset_of(body);
    fuzz::require(settings::is_valid_utf8(files::decode_text(body, declared)),
                  "text in a declared charset decodes to UTF-8");

    const std::string trimmed = content::trim_white_space(text);
    fuzz::require(content::trim_white_space(trimmed) == trimmed, "trimming twice changes nothing");
    content::first_word(text);
    content::split_lines(text);
    return 0;
}
