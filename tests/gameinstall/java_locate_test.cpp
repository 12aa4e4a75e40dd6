/*
 * Checks how a Java runtime is chosen: which major version a game's version JSON demands, and
 * which installed Java meets it. The search tests build fake Java homes in a temporary directory,
 * each a release file plus an empty launcher, and hand the home, PATH list and host to the search
 * as arguments, so the machine's own Java plays no part. The requirement tests run a table of JSON
 * texts through one body that expects either a number or a refusal.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gameinstall/install_error.h"
#include "gameinstall/java/java_locate.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace corvane::gameinstall;
using corvane::platform::HostSystem;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using nlohmann::json;
using ::testing::HasSubstr;

namespace {

const HostSystem linux_x64{"linux", "x86_64", "6.1.0"};
// Only a Windows build searches a PATH of Windows form.
#ifdef _WIN32
const HostSystem windows_x64{"windows", "x86_64", "10.0"};
#endif

// Both numbers have 20 digits and exceed the 64-bit maximum, 18446744073709551615. One stands in
// the first position, the other after the old "1." prefix, where the major version is the second
// number. The "odd" home has a launcher, so the failed search comes from its version and not from
// a missing file.
TEST(FindSystemJava, AReleaseFileWithANumberTooLargeIsPassedOver) {
    TempDir dir;
    write_file(dir / "odd/release", "JAVA_VERSION=\"99999999999999999999.0.1\"\n");
    write_file(dir / "odd/bin/java", "");
    write_file(dir / "odder/release", "JAVA_VERSION=\"1.99999999999999999999\"\n");
    EXPECT_EQ(java_home_major_version(dir / "odd"), std::nullopt);
    EXPECT_EQ(java_home_major_version(dir / "odder"), std::nullopt);
    EXPECT_FALSE(find_system_java(8, (dir / "odd").string(), "", linux_x64));
}

struct RequirementCase {
    const char* version_json;
    int major; // 0: refused
};

class JavaRequirementTable : public ::testing::TestWithParam<RequirementCase> {};

TEST_P(JavaRequirementTable, ReadsOrRefusesTheMajorVersion) {
    // Parsing stays outside the try block, so a malformed table row fails the test instead of
    // passing as a refusal.
    const auto version = json::parse(GetParam().version_json);
    if (GetParam().major == 0) {
        try {
            java_requirement(version);
            // Records a failure without throwing, so the catch below can't mistake it for the
            // expected error.
            ADD_FAILURE() << "accepted " << GetParam().version_json;
        } catch (const GameInstallError& error) {
            EXPECT_THAT(error.what(), HasSubstr("자바 버전"));
        }
    } else {
        EXPECT_EQ(java_requirement(version).major_version, GetParam().major);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, JavaRequirementTable,
    ::testing::Values(
        RequirementCase{R"({})", 8},
        RequirementCase{R"({"javaVersion":{"component":"java-runtime-gamma","majorVersion":17}})",
                        17},
        RequirementCase{R"({"javaVersion":{"majorVersion":17.5}})", 0},
        RequirementCase{R"({"javaVersion":{"majorVersion":1e30}})", 0},
        RequirementCase{R"({"javaVersion":{"majorVersion":-17}})", 0},
        RequirementCase{R"({"javaVersion":{"majorVersion":0}})", 0},
        RequirementCase{R"({"javaVersion":{"majorVersion":18446744073709551615}})", 0},
        RequirementCase{R"({"javaVersion":{"majorVersion":"17"}})", 0},
        RequirementCase{R"({"javaVersion":{"component":17,"majorVersion":17}})", 0},
        RequirementCase{R"({"javaVersion":{"component":"../../../x","majorVersion":17}})", 0},
        RequirementCase{R"({"javaVersion":{"component":"..","majorVersion":17}})", 0},
        RequirementCase{R"({"javaVersion":{"component":"","majorVersion":17}})", 0},
        RequirementCase{R"({"javaVersion":{"component":"a\\b","majorVersion":17}})", 0},
        RequirementCase{R"({"javaVersion":{"component":"C:x","majorVersion":17}})", 0},
        RequirementCase{R"({"javaVersion":{"component":"a\u0000b","majorVersion":17}})", 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(FindSystemJava, ReadsTheMajorVersionFromTheHomesReleaseFile) {
    TempDir dir;
    write_file(dir / "jdk8/release", "JAVA_VERSION=\"1.8.0_202\"\n");
    write_file(dir / "jdk8/bin/java", "");
    // JAVA_VERSION is on the second line here, so the reader has to find the key rather than take
    // the first line.
    write_file(dir / "jdk17/release", "IMPLEMENTOR=\"x\"\nJAVA_VERSION=\"17.0.15\"\n");
    write_file(dir / "jdk17/bin/java", "");
    EXPECT_EQ(java_home_major_version(dir / "jdk8"), 8);
    EXPECT_EQ(java_home_major_version(dir / "jdk17"), 17);

    // The running system's PATH form: "C:\\..." paths hold a ":", so Windows separates with ";".
#ifdef _WIN32
    const HostSystem host = windows_x64;
    const std::string separator = ";", java = "bin/java.exe";
    write_file(dir / "jdk8" / java, "");
    write_file(dir / "jdk17" / java, "");
#else
    const HostSystem host = linux_x64;
    const std::string separator = ":", java = "bin/java";
#endif
    // Order matters: a missing directory comes first and must be skipped, then jdk8 precedes
    // jdk17. A request for 17 has to pass over jdk8, while a request for 8 stops there although 17
    // would also do.
    const std::string path_list = (dir / "nothing").string() + separator +
                                  (dir / "jdk8/bin").string() + separator +
                                  (dir / "jdk17/bin").string();
    // The expected path is canonical because the temporary directory may itself be reached through
    // a symlink.
    EXPECT_EQ(find_system_java(17, "", path_list, host), fs::canonical(dir / "jdk17" / java));
    EXPECT_EQ(find_system_java(8, "", path_list, host), fs::canonical(dir / "jdk8" / java));
    // JAVA_HOME comes first when it is good enough, and is skipped when it is not.
    EXPECT_EQ(find_system_java(8, (dir / "jdk17").string(), path_list, host),
              fs::canonical(dir / "jdk17" / java));
    EXPECT_EQ(find_system_java(17, (dir / "jdk8").string(), path_list, host),
              fs::canonical(dir / "jdk17" / java));
    // With 17 as the highest version on offer, a request for 21 yields an empty result, not the
    // nearest match.
    EXPECT_FALSE(find_system_java(21, (dir / "jdk17").string(), path_list, host));
}

} // namespace
