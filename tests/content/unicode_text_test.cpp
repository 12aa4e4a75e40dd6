#include "content/unicode_text.h"

#include <gtest/gtest.h>

namespace corvane::content {
namespace {

struct TrimCase {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const TrimCase& row, std::ostream* out) {
    *out << row.name;
}

class TrimWhiteSpace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimWhiteSpace, RemovesOnlyOuterUnicodeWhiteSpace) {
    EXPECT_EQ(trim_white_space(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimWhiteSpace,
    ::testing::Values(
        TrimCase{"empty", "", ""}, TrimCase{"only_ascii_space", " \t\r\n\v\f", ""},
        TrimCase{"inner_kept", "\n\n  첫 줄\n\n    둘째  줄 \n\t", "첫 줄\n\n    둘째  줄"},
        // U+3000, U+00A0, U+2003, U+0085, U+2028, U+202F, U+205F, U+1680
        TrimCase{"unicode_spaces", "\u3000\u00A0\u2003\u0085\u2028공지\u202F\u205F\u1680\u2029",
                 "공지"},
        // Zero-width space and BOM look blank but are not white space; U+001F neither.
        TrimCase{"format_characters_kept", "\u200Bx\uFEFF", "\u200Bx\uFEFF"},
        TrimCase{"unit_separator_kept", "\x1Fx\x1F", "\x1Fx\x1F"},
        // A malformed byte is content, never white space.
        TrimCase{"malformed_byte_kept", " \xFF ", "\xFF"},
        TrimCase{"truncated_sequence_kept", "x \xE3\x80", "x \xE3\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SplitCase {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
};

void PrintTo(const SplitCase& row, std::ostream* out) {
    *out << row.name;
}

class SplitLines : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLines, BreaksAtEveryUnicodeLineBoundary) {
    EXPECT_EQ(split_lines(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitLines,
    ::testing::Values(SplitCase{"empty", "", {}}, SplitCase{"no_boundary", "a b", {"a b"}},
                      SplitCase{"lf", "a\nb\n", {"a", "b"}},
                      SplitCase{"cr_lf_is_one", "a\r\nb", {"a", "b"}},
                      SplitCase{"lf_cr_is_two", "a\n\rb", {"a", "", "b"}},
                      SplitCase{"cr", "a\rb", {"a", "b"}},
                      SplitCase{"vt_ff", "a\vb\fc", {"a", "b", "c"}},
                      SplitCase{"separators",
                                "a\x1C"
                                "b\x1D"
                                "c\x1E"
                                "d",
                                {"a", "b", "c", "d"}},
                      SplitCase{"unit_separator_is_not",
                                "a\x1F"
                                "b",
                                {"a\x1F"
                                 "b"}},
                      SplitCase{"nel_ls_ps", "a\u0085b\u2028c\u2029d", {"a", "b", "c", "d"}},
                      SplitCase{"empty_lines_kept", "\n\na\n\n", {"", "", "a", ""}},
                      // The bytes of U+2028 inside a malformed sequence are no boundary.
                      SplitCase{"malformed_not_boundary",
                                "a\xE2\x80"
                                "b",
                                {"a\xE2\x80"
                                 "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvane::content
