#include "net/url.h"

#include <gtest/gtest.h>

namespace corvane::net {
namespace {

struct Case {
    const char* input;
    const char* expected;
};

TEST(EncodeUrl, EncodesWhatAUrlMayNotCarryAndKeepsEscapes) {
    const Case cases[] = {
        {"https://h/a b.jar", "https://h/a%20b.jar"},
        {"https://h/%ED%95%9C.jar", "https://h/%ED%95%9C.jar"},
        {"https://h/한.jar", "https://h/%ED%95%9C.jar"},
        {"https://h/100%.jar", "https://h/100%25.jar"},
        {"https://h/%zz", "https://h/%25zz"},
        {"https://h/a.jar?x=1&y=2#frag", "https://h/a.jar?x=1&y=2#frag"},
        {"https://h/a+b.jar", "https://h/a+b.jar"},
        {"https://h/\"<x>\"", "https://h/%22%3Cx%3E%22"},
        {"https://h/tab\there", "https://h/tab%09here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_url(c.input), c.expected) << c.input;
}

// A host of letters beyond ASCII goes as its ASCII-compatible form, whatever the port or the
// user part; only the path and query are percent-encoded. A name that is no host name is
// escaped like the rest, so that the request fails on it.
TEST(EncodeUrl, WritesAnInternationalHostInItsAsciiForm) {
    const Case cases[] = {
        {"https://한국.kr/모드.jar", "https://xn--3e0b707e.kr/%EB%AA%A8%EB%93%9C.jar"},
        {"https://모드.localhost:8443/a b.jar?q=가",
         "https://xn--hy1by3i.localhost:8443/a%20b.jar?q=%EA%B0%80"},
        {"https://누구@한국.kr/", "https://%EB%88%84%EA%B5%AC@xn--3e0b707e.kr/"},
        {"https://한국.kr", "https://xn--3e0b707e.kr"},
        {"https://Mods.Example/a.jar", "https://Mods.Example/a.jar"},
        {"https://한 국.kr/", "https://%ED%95%9C%20%EA%B5%AD.kr/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_url(c.input), c.expected) << c.input;
}

TEST(PercentDecode, DecodesRunsAsUtf8AndLeavesOtherTextAlone) {
    const Case cases[] = {
        {"my%20mod.jar", "my mod.jar"},
        {"%ED%95%9C%EA%B8%80.jar", "한글.jar"},
        {"a+b.jar", "a+b.jar"},
        {"%zz.jar", "%zz.jar"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%2e%2E", ".."},
        {"%FF.jar", "\xEF\xBF\xBD.jar"},
        {"%ED%95.jar", "\xEF\xBF\xBD.jar"},
        {"%2F", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
}

TEST(IsHttpsUrl, ComparesTheSchemeWithoutCase) {
    EXPECT_TRUE(is_https_url("https://a/b"));
    EXPECT_TRUE(is_https_url("HTTPS://a/b"));
    EXPECT_TRUE(is_https_url("HtTpS://a"));
    EXPECT_FALSE(is_https_url("http://a/b"));
    EXPECT_FALSE(is_https_url("ftp://a/b"));
    EXPECT_FALSE(is_https_url("mod.jar"));
    EXPECT_FALSE(is_https_url("https:/a"));
}

TEST(ApplyMirror, PutsTheHostAndPathUnderTheMirrorBase) {
    EXPECT_EQ(apply_mirror("https://libraries.minecraft.net/a/b.jar", "https://127.0.0.1:4443/m"),
              "https://127.0.0.1:4443/m/libraries.minecraft.net/a/b.jar");
    EXPECT_EQ(apply_mirror("https://host/x", "https://mirror/"), "https://mirror/host/x");
    EXPECT_EQ(apply_mirror("https://host/x", ""), "https://host/x");
}

} // namespace
} // namespace corvane::net
