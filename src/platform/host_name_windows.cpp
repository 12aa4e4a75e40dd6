// Windows: the system's IDNA conversion (IdnToAscii), so no library comes with the program.
#include "platform/host_name.h"

#include <windows.h>

#include <exception>
#include <iterator>

#include "platform/windows_text.h"

namespace corvane::platform {

std::optional<std::string> idna_to_ascii(const std::string& utf8_host) {
    std::wstring wide;
    try {
        wide = utf16_from_utf8(utf8_host);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A host name is at most 255 characters in its ASCII form.
    wchar_t ascii[256];
    // Without IDN_USE_STD3_ASCII_RULES, which Wine refuses for every name: the caller checks
    // the characters of the result.
    const int length =
        IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), ascii, std::size(ascii));
    if (length <= 0)
        return std::nullopt;
    std::string result;
    for (int i = 0; i < length; ++i)
        result.push_back(static_cast<char>(ascii[i]));
    return result;
}

} // namespace corvane::platform
