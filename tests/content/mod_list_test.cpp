#include "content/mod_list.h"

#include <gtest/gtest.h>

namespace corvane::content {
namespace {

using Urls = std::vector<std::string>;

struct ListCase {
    const char* name;
    std::string body;
    Urls expected;
};

void PrintTo(const ListCase& row, std::ostream* out) {
    *out << row.name;
}

class ParseModList : public ::testing::TestWithParam<ListCase> {};

TEST_P(ParseModList, GivesTheListedUrls) {
    EXPECT_EQ(parse_mod_list(GetParam().body), GetParam().expected);
}

const Urls two = {"https://h/a.jar", "https://h/b.jar"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseModList,
    ::testing::Values(
        ListCase{"clean", "https://h/a.jar\nhttps://h/b.jar\n", two},
        ListCase{"no_final_newline", "https://h/a.jar\nhttps://h/b.jar", two},
        ListCase{"crlf_blank_and_padded",
                 "\r\n  https://h/a.jar\t\r\n\r\n \t \r\n\thttps://h/b.jar  \r\n\r\n", two},
        ListCase{"cr_only", "https://h/a.jar\rhttps://h/b.jar\r", two},
        ListCase{"vertical_tab", "https://h/a.jar\vhttps://h/b.jar", two},
        ListCase{"form_feed", "https://h/a.jar\fhttps://h/b.jar", two},
        ListCase{"file_separator", "https://h/a.jar\x1Chttps://h/b.jar", two},
        ListCase{"group_separator", "https://h/a.jar\x1Dhttps://h/b.jar", two},
        ListCase{"record_separator", "https://h/a.jar\x1Ehttps://h/b.jar", two},
        ListCase{"next_line", "https://h/a.jar\u0085https://h/b.jar", two},
        ListCase{"line_separator", "https://h/a.jar\u2028https://h/b.jar", two},
        ListCase{"paragraph_separator", "https://h/a.jar\u2029https://h/b.jar", two},
        ListCase{"unicode_white_space_stripped",
                 "\u3000https://h/a.jar\u00A0\n\u2003https://h/b.jar\u202F", two},
        ListCase{"inner_space_kept", "  https://h/my mod.jar  ", {"https://h/my mod.jar"}},
        ListCase{"zero_width_space_kept", "https://h/a.jar\u200B", {"https://h/a.jar\u200B"}},
        ListCase{"duplicates_kept",
                 "https://h/a.jar\nhttps://h/a.jar",
                 {"https://h/a.jar", "https://h/a.jar"}},
        ListCase{
            "anything_non_empty_is_a_line", "hello\n<h1>Error</h1>", {"hello", "<h1>Error</h1>"}},
        ListCase{"empty", "", {}}, ListCase{"blank_only", " \r\n\t\n\u3000\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    std::string url;
    std::optional<std::string> expected;
    FileNameRules rules = FileNameRules::posix;
};

void PrintTo(const NameCase& row, std::ostream* out) {
    *out << row.name;
}

class ModFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ModFileName, FollowsTheFileNameRule) {
    EXPECT_EQ(mod_file_name(GetParam().url, GetParam().rules), GetParam().expected);
}

const std::optional<std::string> refused;

INSTANTIATE_TEST_SUITE_P(
    Cases, ModFileName,
    ::testing::Values(
        NameCase{"plain", "https://h/mods/jei-1.20.1.jar", "jei-1.20.1.jar"},
        NameCase{"escaped_space", "https://h/mods/my%20mod.jar", "my mod.jar"},
        NameCase{"korean_escapes", "https://h/%ED%95%9C%EA%B8%80%20%EB%AA%A8%EB%93%9C.jar",
                 "한글 모드.jar"},
        NameCase{"lower_case_hex", "https://h/%e2%82%ac.jar", "€.jar"},
        NameCase{"plus_stays", "https://h/a+b.jar", "a+b.jar"},
        NameCase{"bad_escape_stays", "https://h/a%zz.jar", "a%zz.jar"},
        NameCase{"short_escape_at_end_stays", "https://h/a.jar%4", "a.jar%4"},
        NameCase{"lone_percent_stays", "https://h/100%.jar", "100%.jar"},
        NameCase{"invalid_utf8_run", "https://h/a%FF%FEb.jar", "a\uFFFD\uFFFDb.jar"},
        NameCase{"truncated_utf8_run", "https://h/a%ED%95.jar", "a\uFFFD.jar"},
        NameCase{"literal_non_ascii_passes", "https://h/모드.jar", "모드.jar"},
        NameCase{"query_kept", "https://h/mod.jar?dl=1", "mod.jar?dl=1"},
        NameCase{"fragment_kept", "https://h/mod.jar#top", "mod.jar#top"},
        NameCase{"slash_in_query_cuts", "https://h/get?file=x/mod.jar", "mod.jar"},
        NameCase{"no_slash_whole_text", "hello world", "hello world"},
        NameCase{"three_dots_allowed", "https://h/...", "..."},
        NameCase{"colon_allowed_on_posix", "https://h/a:b.jar", "a:b.jar"},
        NameCase{"trailing_slash", "https://h/mods/", refused},
        NameCase{"host_only", "https://h/", refused}, NameCase{"empty_url", "", refused},
        NameCase{"dot", "https://h/.", refused}, NameCase{"dot_dot", "https://h/..", refused},
        NameCase{"escaped_dot", "https://h/%2E", refused},
        NameCase{"escaped_dot_dot", "https://h/%2e%2E", refused},
        NameCase{"escaped_slash", "https://h/..%2Fevil.jar", refused},
        NameCase{"escaped_slash_lower", "https://h/a%2fb.jar", refused},
        NameCase{"escaped_backslash", "https://h/..%5Cevil.jar", refused},
        NameCase{"literal_backslash", "https://h/..\\evil.jar", refused},
        NameCase{"colon_on_windows", "https://h/a:b.jar", refused, FileNameRules::windows},
        NameCase{"escaped_colon_on_windows", "https://h/C%3Aevil.jar", refused,
                 FileNameRules::windows},
        NameCase{"plain_on_windows", "https://h/a%20b.jar", "a b.jar", FileNameRules::windows}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvane::content
