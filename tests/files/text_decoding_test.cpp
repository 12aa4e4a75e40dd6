#include "files/text_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::files {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(CharsetOf, ReadsTheParameterInAnyForm) {
    EXPECT_EQ(charset_of("text/plain; charset=EUC-KR"), "euc-kr");
    EXPECT_EQ(charset_of("text/plain;charset=\"utf-8\""), "utf-8");
    EXPECT_EQ(charset_of("text/plain; format=flowed; Charset = ISO-8859-1 ; x=y"), "iso-8859-1");
    EXPECT_EQ(charset_of("text/plain"), "");
    EXPECT_EQ(charset_of(""), "");
}

struct DecodeCase {
    std::string bytes;
    std::string charset;
    std::string expected;
};

TEST(DecodeText, DecodesByCharsetAndReplacesInvalidBytes) {
    const DecodeCase cases[] = {
        {"plain", "", "plain"},
        {"\xED\x95\x9C", "utf-8", "한"},
        {"a\xFF"
         "b",
         "utf-8", "a" + fffd + "b"},
        {"\xC0\xAF", "", fffd + fffd},                 // overlong form
        {"\xED\xA0\x80", "utf-8", fffd + fffd + fffd}, // a surrogate
        {"\xE2\x82", "utf-8", fffd},                   // cut short
        {"\xEF\xBB\xBFhi", "utf-8", "hi"},
        {std::string("\xFF\xFE\x5C\xD5", 4), "utf-16", "한"},
        {std::string("\xFE\xFF\xD5\x5C", 4), "UTF-16", "한"},
        {std::string("\x5C\xD5\x41\x00", 4), "utf-16le", "한A"},
        {std::string("\xD8\x3D\xDE\x00", 4), "utf-16be", "\xF0\x9F\x98\x80"},
        {std::string("\x00\xD8\x41\x00", 4), "utf-16le", fffd + "A"},
        {"caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
        {"\xC7\xD1\xB1\xDB", "euc-kr", "한글"},
        {"\xC7\xD1\xB1\xDB", "EUC-KR", "한글"},
        {"\x81\x41", "cp949", "갂"}, // outside EUC-KR proper, inside CP949
        {"\xC7\xD1\xFF\xB1\xDB", "euc-kr", "한" + fffd + "글"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_text(c.bytes, c.charset), c.expected) << c.charset << " " << c.bytes;
}

// A Content-Type may name anything. A name that is no charset token is read as UTF-8, and
// whatever the system converter makes of a name it accepts ends as valid UTF-8: glibc takes
// ">>utf-8" and a name cut at a NUL for UTF-8 and passes five-byte forms through.
TEST(DecodeText, AStrangeCharsetNameStillGivesUtf8) {
    const std::string five_byte_form = "\xFB\xBB\xBB\xBB\xB2";
    const DecodeCase cases[] = {
        {"a" + five_byte_form, ">>utf-8", "a" + fffd + fffd + fffd + fffd + fffd},
        {"a" + five_byte_form, std::string("utf-8\0x", 7), "a" + fffd + fffd + fffd + fffd + fffd},
        {"caf\xE9", "utf-8//translit", "caf" + fffd},
        {"caf\xE9", std::string(100, 'a'), "caf" + fffd},
        {"\xC7\xD1", "euc-kr\x07", fffd + fffd},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_text(c.bytes, c.charset), c.expected) << c.charset << " " << c.bytes;
}

// The same bytes give the same text on every system: Windows converts through its code pages,
// the others through iconv, and both must agree, above all on what is not valid.
TEST(DecodeText, SystemCharsetsAgreeOnEverySystem) {
    const DecodeCase cases[] = {
        {"\xC7\xD1\xB1", "euc-kr", "한" + fffd},      // cut off at the end
        {"\xC7", "cp949", fffd},                      // only a lead byte
        {"\xC7\x41\xB1\xDB", "euc-kr", fffd + "A글"}, // a lead byte without its pair
        // User-defined area, not assigned: then "\xA1x" is a character (U+C8E2).
        {"\xC9\xA1x", "euc-kr", fffd + "\xEC\xA3\xA2"},
        {"\xFE\xA1", "cp949", fffd + fffd},     // nor here
        {"\xA2\xE6", "euc-kr", "\xE2\x82\xAC"}, // the euro sign, added later
        // Unassigned pairs that glibc steps over before refusing them: only the lead byte is
        // skipped, here and in the middle of a text.
        {"\xA2\xE8", "cp949", fffd + fffd},
        {"\xA2\xE8x", "cp949", fffd + fffd + "x"},
        {"\x9E\x8D\x8C\t\xA2\xE8", "cp949", "\xEC\x97\xBB" + fffd + "\t" + fffd + fffd},
        {"\x80"
         "caf\xE9",
         "windows-1252",
         "\xE2\x82\xAC"
         "caf\xC3\xA9"},
        {"a\x81"
         "b\x8D",
         "windows-1252", "a" + fffd + "b" + fffd}, // holes in the page
        {"\xC1\xC2", "koi8-r", "\xD0\xB0\xD0\xB1"},
        {"\xB1", "iso-8859-2", "\xC4\x85"},
        {"\x82\xA0", "shift_jis", "\xE3\x81\x82"},
        {"\xD6\xD0", "gbk", "\xE4\xB8\xAD"},
        {"\xA5\xA1", "big5", "\xE5\xA4\xAE"},
        {"\xD6", "gbk", fffd},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_text(c.bytes, c.charset), c.expected) << c.charset << " " << c.bytes;
}

TEST(ShortenedUtf8, CutsAtACodePointStartAndMarksTheCut) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"abc", 3, "abc"},
        {"abcd", 3, "abc…"},
        {"", 0, ""},
        // "공지" is two three-byte letters: a cut inside the second keeps only the first.
        {"공지", 5, "공…"},
        {"공지", 3, "공…"},
        {"공지", 2, "…"},
        {"공지", 6, "공지"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortened_utf8(c.text, c.max_bytes), c.expected) << c.text << " " << c.max_bytes;
}

} // namespace
} // namespace corvane::files
