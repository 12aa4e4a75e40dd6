#pragma once

#include <string>
#include <string_view>

namespace corvane::platform {

// U+FFFD in UTF-8: what an invalid byte becomes.
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Decodes `bytes` in the charset `name` (lower case, a plain token already checked) into `out` as
// UTF-8, through the system's own converter: iconv, or Windows' code pages. An invalid byte
// becomes U+FFFD and decoding goes on after it; a character cut off at the end becomes one
// U+FFFD. Returns false when the system does not know the charset.
bool decode_with_system(std::string_view bytes, const std::string& name, std::string& out);

// One code point appended to `out` in UTF-8.
void append_code_point(std::string& out, char32_t cp);

// Walks a double-byte text one character at a time: ASCII as it is, a lead byte together with
// the byte after it. `convert` appends a character's text and says whether it was valid; an
// invalid character becomes U+FFFD and only its first byte is skipped, and a character cut off
// at the end becomes one U+FFFD, the same on every system.
template <typename IsLead, typename Convert>
void decode_by_character(std::string_view bytes, IsLead is_lead, Convert convert,
                         std::string& out) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        const std::size_t length = is_lead(lead) ? 2 : 1;
        if (i + length > bytes.size()) {
            out += replacement_character;
            break;
        }
        if (convert(bytes.substr(i, length), out)) {
            i += length;
        } else {
            out += replacement_character;
            ++i;
        }
    }
}

} // namespace corvane::platform
