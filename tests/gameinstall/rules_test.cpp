/*
 * Checks three lookups that depend on text from downloaded JSON or on the host: whether a rule
 * list admits a system, which file path Maven coordinates stand for, and which platform key a
 * system has in the runtime index. Each has a table of inputs and results, run by one
 * parameterised test. A separate test gives the rule matcher patterns that are costly to evaluate
 * and runs it on a small stack.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gameinstall/install_error.h"
#include "gameinstall/system_names.h"
#include "gameinstall/version/maven.h"
#include "gameinstall/version/rules.h"
#include "small_stack.h"

using corvane::gameinstall::GameInstallError;
using corvane::gameinstall::maven_path;
using corvane::gameinstall::rules_allow;
using corvane::gameinstall::runtime_platform;
using corvane::platform::HostSystem;
using nlohmann::json;

namespace {

// The version strings matter here, because rules match regular expressions against them. The hosts
// differ so that a pattern accepting one rejects another: "10.0" against "6.1", and "14.1" against
// "10.5.8".
const HostSystem linux_x64{"linux", "x86_64", "6.1.0-13-amd64"};
const HostSystem windows_x64{"windows", "x86_64", "10.0"};
const HostSystem windows_x86{"windows", "x86", "10.0"};
const HostSystem windows_7{"windows", "x86_64", "6.1"};
const HostSystem mac_arm{"osx", "arm64", "14.1"};
const HostSystem mac_leopard{"osx", "x86_64", "10.5.8"};

// One rule list, the system it is judged for, and the answer. The list is kept as JSON text so
// that it reads as it does in a version file, and "null" can stand for a missing one.
struct RuleCase {
    const char* label;
    const char* rules;
    HostSystem os;
    bool allowed;
};

class RuleTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleTable, Evaluates) {
    const RuleCase& row = GetParam();
    // The label is printed on failure, since the generated test names carry just a number.
    EXPECT_EQ(rules_allow(json::parse(row.rules), row.os), row.allowed) << row.label;
}

// A missing or empty list allows. Otherwise the answer starts at no, and the last rule that
// matches decides. On 10.5.8, disallow followed by allow gives yes, and the same two rules
// reversed give no. A rule with several conditions needs them all to hold, and features count as
// switched off, so asking for false matches. In these raw strings "\\." is a JSON escape for the
// regex "\.".
INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTable,
    ::testing::Values(
        RuleCase{"no rules", "null", linux_x64, true},
        RuleCase{"empty list", "[]", windows_x64, true},
        RuleCase{"plain allow", R"([{"action":"allow"}])", mac_arm, true},
        RuleCase{"plain disallow", R"([{"action":"disallow"}])", mac_arm, false},
        RuleCase{"osx only on mac", R"([{"action":"allow","os":{"name":"osx"}}])", mac_arm, true},
        RuleCase{"osx only on linux", R"([{"action":"allow","os":{"name":"osx"}}])", linux_x64,
                 false},
        RuleCase{"osx only on windows", R"([{"action":"allow","os":{"name":"osx"}}])", windows_x64,
                 false},
        RuleCase{"all but osx on linux",
                 R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", linux_x64,
                 true},
        RuleCase{"all but osx on mac",
                 R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", mac_arm,
                 false},
        RuleCase{"x86 arch on 32-bit", R"([{"action":"allow","os":{"arch":"x86"}}])", windows_x86,
                 true},
        RuleCase{"x86 arch is a whole match, not a prefix of x86_64",
                 R"([{"action":"allow","os":{"arch":"x86"}}])", windows_x64, false},
        RuleCase{"windows 10 version regex",
                 R"([{"action":"allow","os":{"name":"windows","version":"^10\\."}}])", windows_x64,
                 true},
        RuleCase{"windows 7 fails the windows 10 regex",
                 R"([{"action":"allow","os":{"name":"windows","version":"^10\\."}}])", windows_7,
                 false},
        RuleCase{
            "old mac regex",
            R"([{"action":"disallow","os":{"name":"osx","version":"^10\\.5\\.\\d$"}},{"action":"allow"}])",
            mac_leopard, true},
        RuleCase{
            "old mac regex, rule order decides",
            R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx","version":"^10\\.5\\.\\d$"}}])",
            mac_leopard, false},
        RuleCase{"demo feature is off", R"([{"action":"allow","features":{"is_demo_user":true}}])",
                 linux_x64, false},
        RuleCase{"custom resolution is off",
                 R"([{"action":"allow","features":{"has_custom_resolution":true}}])", windows_x64,
                 false},
        RuleCase{"quick play is off",
                 R"([{"action":"allow","features":{"is_quick_play_multiplayer":true}}])", mac_arm,
                 false},
        RuleCase{"a feature asked to be off matches",
                 R"([{"action":"allow","features":{"is_demo_user":false}}])", linux_x64, true},
        RuleCase{"os and feature both needed",
                 R"([{"action":"allow","os":{"name":"linux"},"features":{"is_demo_user":true}}])",
                 linux_x64, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Coordinates and the relative path they map to, with null for those that must be refused.
struct MavenCase {
    const char* coordinates;
    const char* path; // nullptr: refused
};

class MavenTable : public ::testing::TestWithParam<MavenCase> {};

TEST(HostileRulePatterns, FinishAndMatchNothingOnASmallStack) {
    // Backtracking engines take exponential time on this pattern against a real kernel
    // version string (over a minute for eight of its characters).
    const json backtracking = json::array(
        {{{"action", "allow"}, {"os", {{"name", "linux"}, {"version", "^(([0-9a-z.-]*)*)*_"}}}}});
    // 20,000 nested groups: a recursive parser runs out of stack on it.
    const std::string nested = std::string(20000, '(') + "x86" + std::string(20000, ')');
    // The same nested pattern is tried on both fields, because the architecture and the version
    // are matched in different ways.
    const json deep = json::array({{{"action", "allow"}, {"os", {{"arch", nested}}}}});
    const json deep_version = json::array({{{"action", "allow"}, {"os", {{"version", nested}}}}});
    // Running out of stack would end the whole test program instead of failing one expectation, so
    // simply getting through this block is part of the check.
    corvane::testing::run_on_small_stack([&] {
        // The pattern demands an underscore after characters that "6.1.0-13-amd64" consists of,
        // and there is none. No match is thus the correct answer as well as the result of giving
        // up.
        EXPECT_FALSE(rules_allow(backtracking, linux_x64));
        EXPECT_FALSE(rules_allow(deep, linux_x64));
        EXPECT_FALSE(rules_allow(deep_version, linux_x64));
    });
    // Ordinary patterns still match as before.
    EXPECT_TRUE(rules_allow(
        json::array({{{"action", "allow"}, {"os", {{"version", "^6\\.1\\."}}}}}), linux_x64));
    // The architecture must match as a whole, so the optional "_64" is what lets this pattern
    // accept "x86_64". The version pattern above matches just the start of its text.
    EXPECT_TRUE(rules_allow(json::array({{{"action", "allow"}, {"os", {{"arch", "x86(_64)?"}}}}}),
                            linux_x64));
}

TEST_P(MavenTable, MapsCoordinates) {
    const MavenCase& row = GetParam();
    // A null path must be handled first, as it cannot be compared with a string.
    if (row.path == nullptr) {
        EXPECT_THROW(maven_path(row.coordinates), GameInstallError) << row.coordinates;
    } else {
        EXPECT_EQ(maven_path(row.coordinates), row.path);
    }
}

// Dots in the group become folders while dots in the version stay: "com.mojang:brigadier:1.1.8"
// gives com/mojang/brigadier/1.1.8. A fourth part is added to the file name, and text after "@"
// replaces "jar" as the extension. Anything but three or four parts is refused, and so are empty
// parts, "..", and slashes or backslashes, also within the extension. "a..b" fails because its
// dots would leave an empty folder name.
INSTANTIATE_TEST_SUITE_P(
    Maven, MavenTable,
    ::testing::Values(MavenCase{"com.mojang:brigadier:1.1.8",
                                "com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar"},
                      MavenCase{"org.lwjgl:lwjgl:3.3.1:natives-linux",
                                "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"},
                      MavenCase{"de.oceanlabs.mcp:mcp_config:1.20.1-20230612.114412@zip",
                                "de/oceanlabs/mcp/mcp_config/1.20.1-20230612.114412/"
                                "mcp_config-1.20.1-20230612.114412.zip"},
                      MavenCase{"net.minecraft:client:1.20.1-20230612.114412:mappings@txt",
                                "net/minecraft/client/1.20.1-20230612.114412/"
                                "client-1.20.1-20230612.114412-mappings.txt"},
                      MavenCase{"only:two", nullptr}, MavenCase{"a:b:c:d:e", nullptr},
                      MavenCase{"a::1.0", nullptr}, MavenCase{"..:evil:1.0", nullptr},
                      MavenCase{"a:../../evil:1.0", nullptr}, MavenCase{"a:b:1.0/../..", nullptr},
                      MavenCase{"a..b:c:1.0", nullptr}, MavenCase{"a:b:1.0@../x", nullptr},
                      MavenCase{"c:\\windows:b:1.0", nullptr}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A system and its key in the runtime index, or null where the index has no key for it.
struct PlatformCase {
    HostSystem os;
    const char* platform; // nullptr: none
};

class PlatformTable : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformTable, NamesTheRuntimeIndexKey) {
    const auto found = runtime_platform(GetParam().os);
    // An unsupported system is reported as an empty optional and not as an exception, so the
    // caller decides what to do.
    if (GetParam().platform == nullptr)
        EXPECT_FALSE(found.has_value());
    else
        EXPECT_EQ(found.value_or(""), GetParam().platform);
}

// The keys follow no single pattern, so they cannot be put together from name and architecture:
// 64-bit Linux is plain "linux", 32-bit is "linux-i386", and "osx" turns into "mac-os". An
// unlisted architecture such as "arm32" gets no key instead of the nearest one.
INSTANTIATE_TEST_SUITE_P(
    Platforms, PlatformTable,
    ::testing::Values(PlatformCase{linux_x64, "linux"},
                      PlatformCase{{"linux", "x86", ""}, "linux-i386"},
                      PlatformCase{windows_x64, "windows-x64"},
                      PlatformCase{windows_x86, "windows-x86"},
                      PlatformCase{{"windows", "arm64", "10.0"}, "windows-arm64"},
                      PlatformCase{mac_arm, "mac-os-arm64"}, PlatformCase{mac_leopard, "mac-os"},
                      PlatformCase{{"linux", "arm32", ""}, nullptr}));

} // namespace
