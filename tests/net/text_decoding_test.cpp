#include "net/text_decoding.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::net {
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

} // namespace
} // namespace corvane::net
