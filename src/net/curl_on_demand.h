#pragma once

#include <optional>
#include <string>

namespace corvane::net {

// Where libcurl is loaded at its first use rather than with the program (Linux), why that
// failed; nothing when it is loaded, and always nothing where it comes with the program.
#if defined(CORVANE_CURL_ON_DEMAND)
std::optional<std::string> curl_load_failure();
#else
inline std::optional<std::string> curl_load_failure() {
    return std::nullopt;
}
#endif

} // namespace corvane::net
