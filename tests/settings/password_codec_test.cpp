#include "settings/password_codec.h"

#include <gtest/gtest.h>

namespace corvane::settings {
namespace {

struct DecodeRow {
    std::string encoded;
    std::string decoded;
};

class DecodePwTest : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(DecodePwTest, DecodesLeniently) {
    EXPECT_EQ(decode_pw(GetParam().encoded), GetParam().decoded) << GetParam().encoded;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecodePwTest,
    ::testing::Values(
        DecodeRow{"", ""}, DecodeRow{"cGFzc3dvcmQ=", "password"}, DecodeRow{"YWJj", "abc"},
        DecodeRow{"YQ==", "a"}, DecodeRow{"YWI=", "ab"},
        // Bytes outside the alphabet are skipped: white space, line breaks, "-", "_", non-ASCII.
        DecodeRow{" cGFz\nc3dv\r\ncm\tQ= ", "password"}, DecodeRow{"Y-W_J-j", "abc"},
        DecodeRow{"YW한Jj", "abc"},
        // "=" never ends the value.
        DecodeRow{"YW=Jj", "abc"}, DecodeRow{"Y=Q=", ""}, DecodeRow{"YQ=\n=", "a"},
        // More pads than needed, also for a full last group.
        DecodeRow{"YQ=====", "a"}, DecodeRow{"YWJj==", "abc"},
        // r = 1 fails; missing pads fail.
        DecodeRow{"YWJjZ", ""}, DecodeRow{"YWJjZ===", ""}, DecodeRow{"YQ", ""},
        DecodeRow{"YQ=", ""}, DecodeRow{"YWI", ""}, DecodeRow{"=YWI", ""},
        // Leftover bits are dropped without being examined: "YR==" and "YQ==" both give "a".
        DecodeRow{"YR==", "a"}, DecodeRow{"YWJ=", "ab"},
        // The decoded bytes must be UTF-8: 0xFF, a lone continuation byte, an overlong "/",
        // an encoded surrogate.
        DecodeRow{"/w==", ""}, DecodeRow{"gA==", ""}, DecodeRow{"wK8=", ""}, DecodeRow{"7aCA", ""},
        DecodeRow{"7ZWc6rWt7Ja0", "한국어"}, DecodeRow{"8J+YgA==", "\xF0\x9F\x98\x80"},
        DecodeRow{"====", ""}, DecodeRow{"!!!", ""}));

class RoundTripTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RoundTripTest, DecodeGivesBackEncodedText) {
    const std::string& text = GetParam();
    const std::string encoded = encode_pw(text);
    EXPECT_EQ(encoded.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(encoded.size() % 4, 0u);
    EXPECT_EQ(decode_pw(encoded), text);
}

INSTANTIATE_TEST_SUITE_P(Texts, RoundTripTest,
                         ::testing::Values("", "a", "ab", "abc", "abcd", "p@ss w0rd!",
                                           "비밀번호123", "\xF0\x9F\x98\x80\xF0\x9F\x8E\xAE",
                                           std::string("nul\0inside", 10), "\"quotes\" \\ /",
                                           "line\nbreak\ttab", "\x7F\xC2\x80\xEF\xBF\xBF"));

TEST(EncodePw, KnownEncodings) {
    EXPECT_EQ(encode_pw(""), "");
    EXPECT_EQ(encode_pw("password"), "cGFzc3dvcmQ=");
    EXPECT_EQ(encode_pw("a"), "YQ==");
    EXPECT_EQ(encode_pw("\xFB\xFF"), "+/8=");
    EXPECT_EQ(encode_pw("한국어"), "7ZWc6rWt7Ja0");
}

TEST(EncodePw, RoundTripsEveryCodePointBlock) {
    // Every Unicode scalar value at a stride, packed into one text, survives the round trip.
    std::string text;
    for (char32_t c = 1; c < 0x110000; c += 97) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (c >> 18));
            text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    ASSERT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(decode_pw(encode_pw(text)), text);
}

} // namespace
} // namespace corvane::settings
