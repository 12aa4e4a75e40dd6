#include "content/unicode_text.h"

#include <cstddef>

namespace corvane::content {
namespace {

struct CodePoint {
    char32_t value;
    std::size_t length;
};

// Reads one UTF-8 sequence at `pos`. A malformed byte is read alone as U+FFFD, so no byte is
// ever skipped and malformed input never counts as white space or as a line boundary.
CodePoint read_code_point(std::string_view text, std::size_t pos) {
    constexpr CodePoint malformed{U'\uFFFD', 1};
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return malformed;
    }
    if (pos + length > text.size()) {
        return malformed;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            return malformed;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return malformed;
    }
    return {value, length};
}

bool is_line_boundary(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

} // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const CodePoint c = read_code_point(text, pos);
        if (!is_white_space(c.value)) {
            if (begin == text.size()) {
                begin = pos;
            }
            end = pos + c.length;
        }
        pos += c.length;
    }
    if (begin >= end) {
        return {};
    }
    return std::string(text.substr(begin, end - begin));
}

std::string first_word(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const CodePoint c = read_code_point(text, pos);
        if (!is_white_space(c.value))
            break;
        pos += c.length;
    }
    std::size_t end = pos;
    while (end < text.size()) {
        const CodePoint c = read_code_point(text, end);
        if (is_white_space(c.value))
            break;
        end += c.length;
    }
    return std::string(text.substr(pos, end - pos));
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t line_start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const CodePoint c = read_code_point(text, pos);
        if (!is_line_boundary(c.value)) {
            pos += c.length;
            continue;
        }
        lines.emplace_back(text.substr(line_start, pos - line_start));
        pos += c.length;
        if (c.value == U'\r' && pos < text.size() && text[pos] == '\n') {
            ++pos;
        }
        line_start = pos;
    }
    if (line_start < text.size()) {
        lines.emplace_back(text.substr(line_start));
    }
    return lines;
}

} // namespace corvane::content
