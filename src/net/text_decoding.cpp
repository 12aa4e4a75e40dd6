#include "net/text_decoding.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace corvane::net {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

void append_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    std::size_t i = 0;
    auto unit_at = [&](std::size_t at) -> char16_t {
        const auto b0 = static_cast<unsigned char>(bytes[at]);
        const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    };
    while (i + 1 < bytes.size()) {
        const char16_t unit = unit_at(i);
        i += 2;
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

#ifdef _WIN32
std::string decode_code_page(std::string_view bytes, unsigned code_page) {
    if (bytes.empty())
        return {};
    const int wide_size =
        MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                        wide_size);
    std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    return decode_utf16(utf16, false);
}
#else
// Converts through the system's iconv; an invalid byte becomes U+FFFD and decoding goes on
// after it. Returns false when the system does not know the charset.
bool decode_with_iconv(std::string_view bytes, const char* charset, std::string& out) {
    iconv_t converter = iconv_open("UTF-8", charset);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    out.clear();
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char buffer[4096];
    while (in_left > 0) {
        char* out_ptr = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t result = iconv(converter, &in, &in_left, &out_ptr, &out_left);
        out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
        if (result != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        out += replacement;
        if (errno == EINVAL) // an incomplete sequence at the end
            break;
        ++in; // EILSEQ: skip the offending byte
        --in_left;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(converter);
    return true;
}
#endif

} // namespace

std::string charset_of(std::string_view content_type) {
    const std::string lowered = lower(content_type);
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
            while (end < lowered.size() && lowered[end] != ';' && lowered[end] != '"' &&
                   lowered[end] != ' ' && lowered[end] != '\t')
                ++end;
            return lowered.substr(pos, end - pos);
        }
        at = pos;
    }
    return {};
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
        unsigned char low = 0x80, high = 0xBF;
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
    const std::string name = lower(charset);
    if (name.empty() || name == "utf-8" || name == "utf8") {
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
            bytes.remove_prefix(3);
        return sanitize_utf8(bytes);
    }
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

    const bool korean = name == "euc-kr" || name == "euckr" || name == "cp949" ||
                        name == "ks_c_5601-1987" || name == "windows-949" || name == "uhc";
#ifdef _WIN32
    if (korean)
        return decode_code_page(bytes, 949);
    return sanitize_utf8(bytes);
#else
    std::string out;
    // CP949 is a superset of EUC-KR that Korean servers often send under the EUC-KR label.
    if (decode_with_iconv(bytes, korean ? "CP949" : name.c_str(), out))
        return out;
    return sanitize_utf8(bytes);
#endif
}

} // namespace corvane::net
