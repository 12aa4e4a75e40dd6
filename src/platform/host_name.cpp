#include "platform/host_name.h"

#include <algorithm>

namespace corvane::platform {

namespace {

bool ascii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

bool host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

} // namespace

std::optional<std::string> ascii_host_name(std::string_view utf8_host) {
    if (std::all_of(utf8_host.begin(), utf8_host.end(), ascii))
        return std::string(utf8_host);
    if (!std::all_of(utf8_host.begin(), utf8_host.end(),
                     [](char c) { return !ascii(c) || host_character(c); }))
        return std::nullopt;
    // Checked again after the conversion: a letter beyond ASCII may map to a mark (a full-width
    // "/" to "/"), and not every system's converter refuses that.
    auto converted = idna_to_ascii(std::string(utf8_host));
    if (!converted || converted->empty() ||
        !std::all_of(converted->begin(), converted->end(), host_character))
        return std::nullopt;
    return converted;
}

} // namespace corvane::platform
