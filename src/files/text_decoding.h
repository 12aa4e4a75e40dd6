#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::files {

// The charset parameter of a Content-Type value, lower-cased; empty when none is declared.
std::string charset_of(std::string_view content_type);

// Decodes bytes in `charset` to UTF-8. Bytes invalid in that charset become U+FFFD.
// Known: utf-8, utf-16 (with or without BOM), utf-16le, utf-16be, iso-8859-1/latin1,
// us-ascii, euc-kr, cp949/ks_c_5601-1987, and whatever the system converter knows.
// An empty charset is read as UTF-8.
std::string decode_text(std::string_view bytes, std::string_view charset);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// `text` cut to at most `max_bytes` at a code point's start, with "…" after it when cut.
std::string shortened_utf8(std::string text, std::size_t max_bytes);

} // namespace corvane::files
