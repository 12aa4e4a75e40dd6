#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

// A host name as it is looked up and sent: one with letters beyond ASCII (an internationalised
// domain name, UTF-8) in its ASCII-compatible form ("xn--..."), by the rules browsers follow
// (UTS #46, non-transitional; on Windows the system's IDNA). An ASCII name comes back as it is.
// Nothing when the name cannot be a host name: its ASCII characters must be letters, digits,
// hyphens and dots (a converter would drop a space and name another host).
std::optional<std::string> ascii_host_name(std::string_view utf8_host);

// The system's conversion of a name that holds letters beyond ASCII; one file per system.
std::optional<std::string> idna_to_ascii(const std::string& utf8_host);

} // namespace corvane::platform
