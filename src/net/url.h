#pragma once

#include <string>
#include <string_view>

namespace corvane::net {

// True when the URL's scheme is https, compared without regard to case.
bool is_https_url(std::string_view url);

// Percent-encodes, as UTF-8, every character that a URL may not carry as it is (spaces,
// control characters, non-ASCII and a few unsafe ASCII marks). Existing %XX escapes stay as
// they are; a lone "%" becomes "%25". A host name with letters beyond ASCII is written in its
// ASCII-compatible form ("xn--...") instead.
std::string encode_url(std::string_view url);

// Decodes %XX escapes; each run of escaped bytes is read as UTF-8 with invalid sequences
// becoming U+FFFD. A "%" without two hex digits and "+" stay unchanged.
std::string percent_decode(std::string_view text);

// With a non-empty mirror base B, https://HOST/PATH becomes B/HOST/PATH; otherwise the URL
// is returned unchanged.
std::string apply_mirror(std::string_view url, std::string_view mirror_base);

} // namespace corvane::net
