#include "files/text_decoding.h"
#include "files/ascii_text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace corvane::files {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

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

// Walks a double-byte text one character at a time: ASCII as it is, a lead byte together with
// the byte after it. `convert` appends a character's text and says whether it was valid; an
// invalid character becomes U+FFFD and only its first byte is skipped, and a character cut off
// at the end becomes one U+FFFD, the same on every system.
template <typename IsLead, typename Convert>
void decode_by_character(std::string_view bytes, IsLead is_lead, Convert convert,
                         std::string& out) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        const std::size_t length = is_lead(lead) ? 2 : 1;
        if (i + length > bytes.size()) {
            out += replacement;
            break;
        }
        if (convert(bytes.substr(i, length), out)) {
            i += length;
        } else {
            out += replacement;
            ++i;
        }
    }
}

#ifdef _WIN32
struct CodePageName {
    std::string_view name;
    unsigned code_page;
};

// The charsets a server may name, as Windows code pages. CP949 stands for EUC-KR as well.
constexpr CodePageName code_pages[] = {
    {"euc-kr", 949},        {"euckr", 949},         {"cp949", 949},         {"ks_c_5601-1987", 949},
    {"windows-949", 949},   {"uhc", 949},           {"windows-1250", 1250}, {"windows-1251", 1251},
    {"windows-1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255},
    {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258}, {"cp1250", 1250},
    {"cp1251", 1251},       {"cp1252", 1252},       {"cp1253", 1253},       {"cp1254", 1254},
    {"cp1255", 1255},       {"cp1256", 1256},       {"cp1257", 1257},       {"cp1258", 1258},
    {"iso-8859-2", 28592},  {"iso-8859-3", 28593},  {"iso-8859-4", 28594},  {"iso-8859-5", 28595},
    {"iso-8859-6", 28596},  {"iso-8859-7", 28597},  {"iso-8859-8", 28598},  {"iso-8859-9", 28599},
    {"iso-8859-13", 28603}, {"iso-8859-15", 28605}, {"koi8-r", 20866},      {"koi8-u", 21866},
    {"ibm866", 866},        {"cp866", 866},         {"cp437", 437},         {"cp850", 850},
    {"shift_jis", 932},     {"sjis", 932},          {"windows-31j", 932},   {"cp932", 932},
    {"gbk", 936},           {"gb2312", 936},        {"cp936", 936},         {"big5", 950},
    {"cp950", 950},
};

// Decodes one character at a time, asking Windows to fail on invalid input: without
// MB_ERR_INVALID_CHARS it silently yields "?" or private-use characters, where iconv reports
// the byte. An invalid byte becomes U+FFFD and decoding goes on after it; a character cut off
// at the end becomes one U+FFFD. Returns false when the charset is not in the table.
bool decode_with_system(std::string_view bytes, const std::string& name, std::string& out) {
    const auto known = std::find_if(std::begin(code_pages), std::end(code_pages),
                                    [&](const CodePageName& entry) { return entry.name == name; });
    CPINFO info{};
    if (known == std::end(code_pages) || !GetCPInfo(known->code_page, &info))
        return false;
    const unsigned code_page = known->code_page;
    const bool windows_single_byte = code_page >= 1250 && code_page <= 1258;
    auto is_lead = [&](unsigned char c) {
        for (int k = 0; k + 1 < MAX_LEADBYTES && info.LeadByte[k] != 0; k += 2) {
            if (c >= info.LeadByte[k] && c <= info.LeadByte[k + 1])
                return true;
        }
        return false;
    };
    // Windows fills the holes of its windows-125x pages with C1 controls and maps unassigned
    // double-byte codes to private use; iconv knows neither.
    auto assigned = [&](wchar_t unit) {
        if (unit >= 0xE000 && unit <= 0xF8FF)
            return false;
        return !(windows_single_byte && unit >= 0x80 && unit <= 0x9F);
    };
    out.clear();
    decode_by_character(
        bytes, is_lead,
        [&](std::string_view character, std::string& text) {
            wchar_t wide[2] = {};
            const int units = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, character.data(),
                                                  static_cast<int>(character.size()), wide, 2);
            if (units != 1 || !assigned(wide[0]))
                return false;
            append_code_point(text, static_cast<char32_t>(wide[0]));
            return true;
        },
        out);
    return true;
}
#else
// Converts through the system's iconv; an invalid byte becomes U+FFFD and decoding goes on
// after it. Returns false when the system does not know the charset.
bool decode_with_system(std::string_view bytes, const std::string& name, std::string& out) {
    // CP949 is a superset of EUC-KR that Korean servers often send under the EUC-KR label.
    const bool korean = name == "euc-kr" || name == "euckr" || name == "cp949" ||
                        name == "ks_c_5601-1987" || name == "windows-949" || name == "uhc";
    iconv_t converter = iconv_open("UTF-8", korean ? "CP949" : name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    out.clear();
    if (korean) {
        // One character at a time, as on Windows: glibc steps over some unassigned pairs
        // before refusing them, so where a bulk conversion stopped says nothing about where
        // the bad character began.
        decode_by_character(
            bytes, [](unsigned char c) { return c >= 0x81 && c <= 0xFE; },
            [&](std::string_view character, std::string& text) {
                char* in = const_cast<char*>(character.data());
                std::size_t in_left = character.size();
                char buffer[8];
                char* out_ptr = buffer;
                std::size_t out_left = sizeof buffer;
                if (iconv(converter, &in, &in_left, &out_ptr, &out_left) ==
                        static_cast<std::size_t>(-1) ||
                    in_left != 0) {
                    iconv(converter, nullptr, nullptr, nullptr, nullptr);
                    return false;
                }
                text.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
                return true;
            },
            out);
        iconv_close(converter);
        return true;
    }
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
        // An incomplete sequence at the end; or glibc's CP949 took an unassigned pair whole
        // before refusing it, and nothing is left to skip.
        if (errno == EINVAL || in_left == 0)
            break;
        ++in; // EILSEQ: skip the offending byte
        --in_left;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(converter);
    return true;
}
#endif

// A charset name is a short token of printable ASCII. Anything else, a NUL above all, would
// reach the system converter as some other name than the one checked here.
bool is_charset_name(std::string_view name) {
    if (name.empty() || name.size() > 40)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || std::string_view("-_.:+()").find(c) != std::string_view::npos;
    });
}

} // namespace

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
            while (end < lowered.size() && lowered[end] != ';' && lowered[end] != '"' &&
                   lowered[end] != ' ' && lowered[end] != '\t')
                ++end;
            return lowered.substr(pos, end - pos);
        }
        at = pos;
    }
    return {};
}

std::string shortened_utf8(std::string text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return text;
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
    const std::string name = ascii_lower(charset);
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

    // The system converter's output is checked once more: glibc's passes through some
    // sequences that are not UTF-8 (five-byte forms) when the name resolves to UTF-8.
    std::string out;
    if (is_charset_name(name) && decode_with_system(bytes, name, out))
        return sanitize_utf8(out);
    return sanitize_utf8(bytes);
}

} // namespace corvane::files
