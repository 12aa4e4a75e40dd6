#include "net/url.h"

#include <algorithm>
#include <cctype>

#include "files/text_decoding.h"
#include "platform/host_name.h"

namespace corvane::net {

namespace {

bool is_hex_digit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

bool needs_encoding(unsigned char c) {
    if (c <= 0x20 || c >= 0x7f)
        return true;
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

} // namespace

bool is_https_url(std::string_view url) {
    constexpr std::string_view prefix = "https://";
    if (url.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i])
            return false;
    }
    return true;
}

namespace {

// The URL with a host of letters beyond ASCII in its ASCII-compatible form: percent escapes
// in a host name would name no host at all. A name that is no host name stays as it is (and
// is escaped below, so that the request fails on it clearly).
std::string with_ascii_host(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(url);
    const std::size_t authority_start = scheme_end + 3;
    const std::size_t authority_end =
        std::min(url.find_first_of("/?#", authority_start), url.size());
    const std::string_view authority = url.substr(authority_start, authority_end - authority_start);
    const std::size_t at = authority.rfind('@');
    const std::size_t host_start = at == std::string_view::npos ? 0 : at + 1;
    const std::size_t host_end = std::min(authority.find(':', host_start), authority.size());
    const std::string_view host = authority.substr(host_start, host_end - host_start);
    const auto ascii = platform::ascii_host_name(host);
    if (!ascii || *ascii == host)
        return std::string(url);
    return std::string(url.substr(0, authority_start + host_start)) + *ascii +
           std::string(url.substr(authority_start + host_end));
}

} // namespace

std::string encode_url(std::string_view given) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const std::string url = with_ascii_host(given);
    std::string encoded;
    encoded.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (c == '%') {
            const bool is_escape =
                i + 2 < url.size() && is_hex_digit(url[i + 1]) && is_hex_digit(url[i + 2]);
            encoded += is_escape ? "%" : "%25";
        } else if (needs_encoding(c)) {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 0x0f];
        } else {
            encoded += static_cast<char>(c);
        }
    }
    return encoded;
}

std::string percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) &&
            is_hex_digit(text[i + 2])) {
            // A run of escapes is one byte sequence: read it as UTF-8 as a whole.
            std::string bytes;
            while (i + 2 < text.size() && text[i] == '%' && is_hex_digit(text[i + 1]) &&
                   is_hex_digit(text[i + 2])) {
                bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
                i += 3;
            }
            decoded += files::sanitize_utf8(bytes);
        } else {
            decoded += text[i];
            ++i;
        }
    }
    return decoded;
}

std::string apply_mirror(std::string_view url, std::string_view mirror_base) {
    if (mirror_base.empty() || !is_https_url(url))
        return std::string(url);
    std::string base(mirror_base);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/" + std::string(url.substr(8));
}

} // namespace corvane::net
