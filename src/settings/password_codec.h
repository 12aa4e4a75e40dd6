#pragma once

#include <string>
#include <string_view>

namespace corvane::settings {

// Standard Base64 with "=" padding and no line breaks, of the UTF-8 bytes of pw.
std::string encode_pw(std::string_view pw);

// Lenient inverse of encode_pw for passwords kept by older settings files: bytes outside the
// alphabet are skipped, "=" is only counted. Gives "" on any failure, never throws.
std::string decode_pw(std::string_view pw_encoded);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

} // namespace corvane::settings
