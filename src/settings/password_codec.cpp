#include "settings/password_codec.h"

#include <cstdint>
#include <optional>

namespace corvane::settings {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<std::uint8_t> alphabet_index(unsigned char c) {
    const auto position = alphabet.find(static_cast<char>(c));
    if (c == 0 || position == std::string_view::npos) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(position);
}

} // namespace

std::string encode_pw(std::string_view pw) {
    std::string encoded;
    encoded.reserve((pw.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= pw.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t(std::uint8_t(pw[i])) << 16) |
                                    (std::uint32_t(std::uint8_t(pw[i + 1])) << 8) |
                                    std::uint32_t(std::uint8_t(pw[i + 2]));
        encoded += alphabet[(group >> 18) & 63];
        encoded += alphabet[(group >> 12) & 63];
        encoded += alphabet[(group >> 6) & 63];
        encoded += alphabet[group & 63];
    }
    const std::size_t rest = pw.size() - i;
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t(std::uint8_t(pw[i])) << 16;
        encoded += alphabet[(group >> 18) & 63];
        encoded += alphabet[(group >> 12) & 63];
        encoded += "==";
    } else if (rest == 2) {
        const std::uint32_t group = (std::uint32_t(std::uint8_t(pw[i])) << 16) |
                                    (std::uint32_t(std::uint8_t(pw[i + 1])) << 8);
        encoded += alphabet[(group >> 18) & 63];
        encoded += alphabet[(group >> 12) & 63];
        encoded += alphabet[(group >> 6) & 63];
        encoded += '=';
    }
    return encoded;
}

std::string decode_pw(std::string_view pw_encoded) {
    std::string bytes;
    std::uint32_t group = 0;
    int in_group = 0;
    // Pads counted after the last alphabet character; a later alphabet character resets it
    // because "=" never ends the value.
    std::size_t trailing_pads = 0;
    for (const char c : pw_encoded) {
        if (c == '=') {
            ++trailing_pads;
            continue;
        }
        const auto index = alphabet_index(static_cast<unsigned char>(c));
        if (!index) {
            continue;
        }
        trailing_pads = 0;
        group = (group << 6) | *index;
        if (++in_group == 4) {
            bytes += static_cast<char>((group >> 16) & 0xFF);
            bytes += static_cast<char>((group >> 8) & 0xFF);
            bytes += static_cast<char>(group & 0xFF);
            group = 0;
            in_group = 0;
        }
    }
    if (in_group == 1) {
        return {};
    }
    if (in_group == 2) {
        if (trailing_pads < 2) {
            return {};
        }
        bytes += static_cast<char>((group >> 4) & 0xFF);
    } else if (in_group == 3) {
        if (trailing_pads < 1) {
            return {};
        }
        bytes += static_cast<char>((group >> 10) & 0xFF);
        bytes += static_cast<char>((group >> 2) & 0xFF);
    }
    if (!is_valid_utf8(bytes)) {
        return {};
    }
    return bytes;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code_point = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code_point = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code_point = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code_point = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto continuation = static_cast<unsigned char>(text[i + k]);
            if ((continuation & 0xC0) != 0x80) {
                return false;
            }
            code_point = (code_point << 6) | (continuation & 0x3F);
        }
        if (code_point < minimum || code_point > 0x10FFFF ||
            (code_point >= 0xD800 && code_point <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace corvane::settings
