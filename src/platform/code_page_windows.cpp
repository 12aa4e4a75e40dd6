#include "platform/code_page.h"

#include <algorithm>
#include <iterator>

#include <windows.h>

namespace corvane::platform {

namespace {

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

} // namespace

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

} // namespace corvane::platform
