#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::content {

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Removes leading and trailing Unicode white space from UTF-8 text; the inside stays as it is.
std::string trim_white_space(std::string_view text);

// The first word of UTF-8 text split at runs of Unicode white space; empty when there is none.
std::string first_word(std::string_view text);

// Splits UTF-8 text at every Unicode line boundary: LF, CR LF, CR, VT, FF, U+001C to U+001E,
// U+0085, U+2028 and U+2029. A boundary at the very end gives no extra empty line.
std::vector<std::string> split_lines(std::string_view text);

} // namespace corvane::content
