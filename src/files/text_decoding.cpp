/*
 * Turns bytes in a declared or unknown charset into UTF-8, putting U+FFFD where they make no
 * sense. charset_of() takes the name from a Content-Type value and decode_text() chooses by it:
 * UTF-8, UTF-16, Latin-1 and ASCII are handled here, other names go to the system converter. The
 * converter's output, and the raw bytes when it can't help, both pass through sanitize_utf8().
 * Nothing is kept between calls and bad input is not reported as an error.
 */
#include "files/text_decoding.h"
#include "files/ascii_text.h"
#include "platform/code_page.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace corvane::files {

namespace {

using platform::append_code_point;
constexpr std::string_view replacement = platform::replacement_character;

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    std::size_t i = 0;
    // Reads two bytes, so callers must have checked that at + 1 is inside the input.
    auto unit_at = [&](std::size_t at) -> char16_t {
        const auto b0 = static_cast<unsigned char>(bytes[at]);
        const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    };
    while (i + 1 < bytes.size()) {
        const char16_t unit = unit_at(i);
        i += 2;
        // A high surrogate needs a low one after it. D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = U+1F600. Without a partner only the high unit is used up, and the next one is
        // read again on its own: D83D 0041 becomes U+FFFD and "A".
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                const char16_t low = unit_at(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    i += 2;
                    append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    continue;
                }
            }
            out += replacement;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += replacement;
        } else {
            append_code_point(out, unit);
        }
    }
    if (i < bytes.size())
        out += replacement; // an odd byte at the end
    return out;
}

// Each Latin-1 byte is its own code point, so no input is invalid. Bytes from 0x80 up take two
// bytes in UTF-8 (0xE9 becomes C3 A9), so the result can outgrow the reserved size.
std::string decode_latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes)
        append_code_point(out, c);
    return out;
}

std::string decode_ascii(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            out += replacement;
    }
    return out;
}

// A charset name is a short token of printable ASCII. Anything else, a NUL above all, would
// reach the system converter as some other name than the one checked here.
bool is_charset_name(std::string_view name) {
    if (name.empty() || name.size() > 40)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        // isalnum() is undefined for negative values, which a plain char above 0x7F may have,
        // hence the cast.
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || std::string_view("-_.:+()").find(c) != std::string_view::npos;
    });
}

} // namespace

// Returns the value after the first "charset" that is followed by "=", with blanks around the "="
// allowed. `text/html; charset="UTF-8"` gives `utf-8`; `charset=` with nothing after it gives the
// same empty result as no charset at all.
std::string charset_of(std::string_view content_type) {
    const std::string lowered = ascii_lower(content_type);
    std::size_t at = 0;
    while ((at = lowered.find("charset", at)) != std::string::npos) {
        std::size_t pos = at + 7;
        while (pos < lowered.size() && (lowered[pos] == ' ' || lowered[pos] == '\t'))
            ++pos;
        if (pos < lowered.size() && lowered[pos] == '=') {
            ++pos;
            while (pos < lowered.size() && (lowered[pos] == ' ' || lowered[pos] == '\t'))
                ++pos;
            bool quoted = pos < lowered.size() && lowered[pos] == '"';
            if (quoted)
                ++pos;
            std::size_t end = pos;
            // A quote ends the value whether or not one opened it, and a missing closing quote
            // simply runs to the next blank, semicolon or end of text.
            while (end < lowered.size() && lowered[end] != ';' && lowered[end] != '"' &&
                   lowered[end] != ' ' && lowered[end] != '\t')
                ++end;
            return lowered.substr(pos, end - pos);
        }
        // The word stood without "=", so the search goes on behind it. `pos` is at least 7 past
        // the match, so the loop moves forward each time.
        at = pos;
    }
    return {};
}

std::string shortened_utf8(std::string text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return text;
    // The text is longer than max_bytes here, so text[end] exists. "가나" is 6 bytes; with a limit
    // of 4, byte 4 is a continuation byte, `end` backs up to 3 and the result is "가…". The three
    // bytes of "…" come on top of the limit.
    std::size_t end = max_bytes;
    // Never cut inside a UTF-8 sequence: back up to the start of the code point.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text + "…";
}

std::string sanitize_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    while (i < n) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        // These bounds apply to the second byte only. E0 needs at least A0 and F0 at least 90, or
        // the form would be overlong; F4 stops at 8F because U+10FFFF is the last code point.
        unsigned char low = 0x80, high = 0xBF;
        // C0 and C1 could only start overlong forms and F5 and up would pass U+10FFFF, so they
        // fall to the last branch together with stray continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        // Replace the maximal valid prefix of a broken sequence by one U+FFFD.
        std::size_t taken = 1;
        // Stops at the first byte that doesn't fit and leaves it for the next round. E2 82 41
        // takes two bytes, writes one U+FFFD and then reads 41 as "A"; ED A0 80 fails at its
        // second byte and ends up as three U+FFFD.
        while (taken < length && i + taken < n) {
            const unsigned char c = byte(i + taken);
            const unsigned char lo = taken == 1 ? low : 0x80;
            const unsigned char hi = taken == 1 ? high : 0xBF;
            if (c < lo || c > hi)
                break;
            ++taken;
        }
        if (taken == length)
            out.append(bytes.substr(i, length));
        else
            out += replacement;
        i += taken;
    }
    return out;
}

std::string decode_text(std::string_view bytes, std::string_view charset) {
    const std::string name = ascii_lower(charset);
    if (name.empty() || name == "utf-8" || name == "utf8") {
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
            bytes.remove_prefix(3);
        return sanitize_utf8(bytes);
    }
    // A byte order mark decides the byte order and is dropped; without one the text is read as
    // big-endian. The explicit utf-16le and utf-16be names below drop nothing, so a mark there
    // stays in the text as U+FEFF.
    if (name == "utf-16" || name == "utf16") {
        if (bytes.substr(0, 2) == "\xFF\xFE")
            return decode_utf16(bytes.substr(2), false);
        if (bytes.substr(0, 2) == "\xFE\xFF")
            return decode_utf16(bytes.substr(2), true);
        return decode_utf16(bytes, true);
    }
    if (name == "utf-16le")
        return decode_utf16(bytes, false);
    if (name == "utf-16be")
        return decode_utf16(bytes, true);
    if (name == "iso-8859-1" || name == "latin1" || name == "iso8859-1" || name == "l1")
        return decode_latin1(bytes);
    if (name == "us-ascii" || name == "ascii")
        return decode_ascii(bytes);

    // The system converter's output is checked once more: glibc's passes through some
    // sequences that are not UTF-8 (five-byte forms) when the name resolves to UTF-8.
    std::string out;
    // The name is checked before the converter sees it. If either step refuses, whatever is in
    // `out` is ignored and the original bytes are read as UTF-8.
    if (is_charset_name(name) && platform::decode_with_system(bytes, name, out))
        return sanitize_utf8(out);
    return sanitize_utf8(bytes);
}

} // namespace corvane::files
