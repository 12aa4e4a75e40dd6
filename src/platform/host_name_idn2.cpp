// Linux and macOS: GNU libidn2, given the UTF-8 name itself (libcurl's own conversion reads the
// name in the locale's encoding). On Linux it is opened at the first such name (idn2_on_demand).
#include "platform/host_name.h"

#include <idn2.h>

namespace corvane::platform {

std::optional<std::string> idna_to_ascii(const std::string& utf8_host) {
    char* output = nullptr;
    if (idn2_to_ascii_8z(utf8_host.c_str(), &output,
                         IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL | IDN2_USE_STD3_ASCII_RULES) !=
            IDN2_OK ||
        output == nullptr)
        return std::nullopt;
    std::string ascii(output);
    idn2_free(output);
    return ascii;
}

} // namespace corvane::platform
