#pragma once

#include <string>
#include <string_view>

namespace corvane::platform {

// Text between the program's UTF-8 and the Windows API's UTF-16; for the Windows files only.
// Throws std::invalid_argument when `text` is not valid UTF-8.
std::wstring utf16_from_utf8(std::string_view text);
std::string utf8_from_utf16(std::wstring_view text);

} // namespace corvane::platform
