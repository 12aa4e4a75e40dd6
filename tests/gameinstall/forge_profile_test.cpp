/*
 * Checks the pieces that turn a Forge installer into a launchable game: token replacement, data
 * values, processor arguments, jar manifests, the install profile, version texts and captured tool
 * runs. Table tests feed rows of a small struct to one body, where an empty expected text, or
 * nullopt for manifests, stands for no result. The profile and launch tests read real JSON files
 * kept beside REAL_VERSION_JSON, so their counts and orders are tied to Forge 47.4.10 on 1.20.1.
 * Bad input has to surface as GameInstallError throughout.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "gameinstall/forge/forge_installer.h"
#include "gameinstall/forge/forge_process.h"
#include "gameinstall/forge/forge_profile.h"
#include "gameinstall/install_error.h"
#include "gameinstall/launch_command.h"
#include "gameinstall/safe_path.h"
#include "gameinstall/version/version_json.h"
#include "readable_name.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace corvane::gameinstall;
using corvane::platform::HostSystem;
using corvane::testing::read_file;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The folder is what precedes the last slash of REAL_VERSION_JSON, so /d/1.20.1.json gives
// /d/forge-1.20.1-47.4.10-install_profile.json. A path without a slash would stay whole, since
// rfind then gives npos, so the macro has to carry a folder.
const std::string real_profile_path =
    std::string(REAL_VERSION_JSON).substr(0, std::string(REAL_VERSION_JSON).rfind('/')) +
    "/forge-1.20.1-47.4.10-install_profile.json";
const std::string real_forge_version_path =
    std::string(REAL_VERSION_JSON).substr(0, std::string(REAL_VERSION_JSON).rfind('/')) +
    "/forge-1.20.1-47.4.10.json";

using corvane::testing::readable_name;

// Because an empty expected text means refusal, a row cannot state that a text is replaced by
// nothing; the EMPTY token is therefore tested between two letters, as a{EMPTY}b.
struct TokenCase {
    std::string text;
    std::string expected; // empty: refused
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the row type. Without it a failing row would be printed as raw bytes.
void PrintTo(const TokenCase& row, std::ostream* out) {
    *out << readable_name(row.text);
}

class ForgeTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ForgeTokens, ReplacesKeysKeepsQuotedTextAndRefusesBrokenPatterns) {
    // EMPTY maps to an empty value, which must be accepted, unlike MISSING, which has no entry and
    // must be refused.
    const std::map<std::string, std::string> tokens = {
        {"ROOT", "/game dir"}, {"SIDE", "client"}, {"EMPTY", ""}};
    const auto& [text, expected] = GetParam();
    if (expected.empty())
        EXPECT_THROW(replace_forge_tokens(text, tokens), GameInstallError);
    else
        EXPECT_EQ(replace_forge_tokens(text, tokens), expected);
}

// Quotes switch replacement off and are dropped, so '{ROOT}' gives {ROOT}. A backslash keeps the
// next character as it is, inside quotes too: x'it\'s'y gives xit'sy. In {SI\}DE} the escaped
// brace does not close the key, so the key has no match in the map. An unclosed brace, an unclosed
// quote and a trailing backslash are refused as well.
INSTANTIATE_TEST_SUITE_P(
    Table, ForgeTokens,
    ::testing::Values(TokenCase{"--side", "--side"}, TokenCase{"{SIDE}", "client"},
                      TokenCase{"{ROOT}/libraries/", "/game dir/libraries/"},
                      TokenCase{"a{EMPTY}b", "ab"}, TokenCase{"'{ROOT}'", "{ROOT}"},
                      TokenCase{"x'it\\'s'y", "xit'sy"}, TokenCase{"\\{SIDE\\}", "{SIDE}"},
                      TokenCase{"{SI\\}DE}", ""}, TokenCase{"{MISSING}", ""},
                      TokenCase{"{SIDE", ""}, TokenCase{"'open", ""}, TokenCase{"end\\", ""}));

TEST(ForgeData, ClassifiesArtifactsLiteralsAndInstallerFiles) {
    const fs::path libraries = "/game/libraries";
    // The brackets mark an artifact, and the kept text is the bare coordinate that artifact_path
    // takes. The fourth part, slim, goes after the version in the file name, while the folder uses
    // the version alone.
    const auto artifact = classify_forge_data("[net.minecraft:client:1.20.1-20230612.114412:slim]");
    EXPECT_EQ(artifact.kind, ForgeDataKind::artifact);
    EXPECT_EQ(artifact_path(libraries, artifact.text),
              libraries / "net/minecraft/client/1.20.1-20230612.114412/"
                          "client-1.20.1-20230612.114412-slim.jar");
    // The part after @ replaces the default jar extension, here giving a .txt file.
    const auto text = classify_forge_data("[de.oceanlabs.mcp:mcp_config:1.20.1:mappings@txt]");
    EXPECT_EQ(artifact_path(libraries, text.text),
              libraries / "de/oceanlabs/mcp/mcp_config/1.20.1/mcp_config-1.20.1-mappings.txt");

    const auto literal = classify_forge_data("'de86b035d2da0f78940796bb95c39a932ed84834'");
    EXPECT_EQ(literal.kind, ForgeDataKind::literal);
    EXPECT_EQ(literal.text, "de86b035d2da0f78940796bb95c39a932ed84834");

    // The leading slash is dropped, leaving a relative name.
    const auto file = classify_forge_data("/data/client.lzma");
    EXPECT_EQ(file.kind, ForgeDataKind::installer_file);
    EXPECT_EQ(file.text, "data/client.lzma");

    // The file path is built from the coordinate, so a parent step in any part could lead out of
    // the libraries folder. The rows put one in the name, the group, the extension and behind a
    // backslash, which separates folders on Windows.
    for (const char* escaping : {"corvane:..:1", "../x:n:1", "g:n:1:c@../../x", "g:n\\..:1"})
        EXPECT_THROW(artifact_path(libraries, escaping), GameInstallError) << escaping;
}

TEST(ForgeData, ProcessorArgumentsTurnWholeCoordinatesIntoPaths) {
    const fs::path libraries = "/game/libraries";
    const std::map<std::string, std::string> tokens = {{"MOJMAPS", "/m.txt"}};
    // An argument that is a bracketed coordinate as a whole becomes a file path under libraries.
    // The expected value uses generic_string, so it has forward slashes on any host.
    EXPECT_EQ(processor_argument("[de.oceanlabs.mcp:mcp_config:1.20.1-20230612.114412@zip]", tokens,
                                 libraries),
              (libraries / "de/oceanlabs/mcp/mcp_config/1.20.1-20230612.114412/"
                           "mcp_config-1.20.1-20230612.114412.zip")
                  .generic_string());
    // Other arguments go through token replacement, and a plain flag such as --output comes out
    // unchanged.
    EXPECT_EQ(processor_argument("{MOJMAPS}", tokens, libraries), "/m.txt");
    EXPECT_EQ(processor_argument("--output", tokens, libraries), "--output");
}

struct ManifestCase {
    std::string manifest;
    std::optional<std::string> main_class;
};

void PrintTo(const ManifestCase& row, std::ostream* out) {
    *out << readable_name(row.manifest);
}

class ManifestMainClass : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestMainClass, ReadsTheMainSection) {
    EXPECT_EQ(manifest_main_class(GetParam().manifest), GetParam().main_class);
}

// The header name matches in any case and the blanks around its value are trimmed. A line starting
// with a space continues the one before and loses that space, so Con and soleTool join into
// ConsoleTool. The blank line ends the main section, so a Main-Class below a Name entry gives
// nullopt.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestMainClass,
    ::testing::Values(
        ManifestCase{"Manifest-Version: 1.0\r\nMain-Class: a.b.Main\r\n\r\n", "a.b.Main"},
        ManifestCase{"Manifest-Version: 1.0\nmain-class:   a.B  \n", "a.B"},
        ManifestCase{"Main-Class: net.minecraftforge.installertools.Con\r\n soleTool\r\n",
                     "net.minecraftforge.installertools.ConsoleTool"},
        ManifestCase{"Manifest-Version: 1.0\r\n\r\nName: x/\r\nMain-Class: not.This\r\n",
                     std::nullopt},
        ManifestCase{"Manifest-Version: 1.0\r\n", std::nullopt}));

TEST(ForgeProfile, ReadsTheReal47_4_10Profile) {
    // The stored copy lacks the profile's format member; Forge's file has 1 there.
    json real = json::parse(read_file(real_profile_path));
    // Stops the test if the stored copy ever gains the member, since the next line would then
    // silently overwrite its real value.
    ASSERT_FALSE(real.contains(profile_format_member));
    real[profile_format_member] = 1;
    const auto profile = parse_install_profile(real);
    EXPECT_EQ(profile.format_version, 1);
    EXPECT_EQ(profile.version, "1.20.1-forge-47.4.10");
    EXPECT_EQ(profile.minecraft, "1.20.1");
    EXPECT_EQ(profile.json, "/version.json");
    EXPECT_EQ(profile.libraries.size(), 36u);
    // The value is kept raw, with its leading slash; classify_forge_data is what turns such a text
    // into data/client.lzma.
    EXPECT_EQ(profile.client_data.at("BINPATCH"), "/data/client.lzma");
    // An ASSERT, because the indexes 4 and 6 below would run past the end of a shorter list.
    ASSERT_EQ(profile.processors.size(), 10u);

    std::vector<std::string> client_steps;
    // Of the ten processors, six run for the client. The step that downloads the mappings is
    // recorded under its own label instead of its jar, so the expected list also pins where it
    // falls in the order.
    for (const auto& processor : profile.processors) {
        if (!processor.runs_on("client"))
            continue;
        client_steps.push_back(processor.downloads_mojang_mappings() ? "mojmaps" : processor.jar);
    }
    EXPECT_THAT(client_steps, ElementsAre("net.minecraftforge:installertools:1.4.1", "mojmaps",
                                          "net.minecraftforge:installertools:1.4.1",
                                          "net.minecraftforge:jarsplitter:1.1.4",
                                          "net.minecraftforge:ForgeAutoRenamingTool:0.1.22:all",
                                          "net.minecraftforge:binarypatcher:1.1.1"));
    // This index counts all processors, server ones included; among the client steps the same one
    // is second.
    const auto& mojmaps = profile.processors[4];
    EXPECT_EQ(mojmaps.output_argument(), "{MOJMAPS}");
    const auto& split = profile.processors[6];
    // Each output pairs a file token with the token of its hash, both still unreplaced after
    // parsing.
    EXPECT_THAT(split.outputs,
                ElementsAre(std::pair<std::string, std::string>{"{MC_EXTRA}", "{MC_EXTRA_SHA}"},
                            std::pair<std::string, std::string>{"{MC_SLIM}", "{MC_SLIM_SHA}"}));
}

TEST(ForgeProfile, RefusesUnknownFormatVersionsAndMissingNames) {
    const char* const format = profile_format_member;
    // A profile without the format member is accepted, so only a present but unsuitable value is
    // refused.
    EXPECT_NO_THROW(parse_install_profile(json{{"version", "v"}, {"minecraft", "1.20.1"}}));
    for (const json& bad :
         {json{{format, 2}, {"version", "v"}, {"minecraft", "1.20.1"}},
          json{{format, "1"}, {"version", "v"}, {"minecraft", "1.20.1"}},
          // 2^32 + 1 and 2^32 read as 1 and 0 when cut to an int.
          json{{format, 4294967297ull}, {"version", "v"}, {"minecraft", "1.20.1"}},
          json{{format, 4294967296ll}, {"version", "v"}, {"minecraft", "1.20.1"}},
          json{{format, -4294967295ll}, {"version", "v"}, {"minecraft", "1.20.1"}},
          json{{format, 1}, {"minecraft", "1.20.1"}},
          json{{format, 1},
               {"version", "v"},
               {"minecraft", "1.20.1"},
               {"processors", {{{"args", {"x"}}}}}}}) {
        // Each row spoils one thing: the number 2, a string instead of a number, three numbers
        // outside the int range, no version, and a processor with arguments but no jar. The
        // negative number, -2^32 + 1, would also read as 1 when cut to 32 bits.
        EXPECT_THROW(parse_install_profile(bad), GameInstallError) << bad.dump();
    }
}

// The real Forge JSON over the real 1.20.1: the module path and the opens/exports reach the
// command intact, with the library folder and separator filled in.
TEST(ForgeProfile, RealForgeCommandKeepsModulePathAndOpens) {
    // The Forge JSON comes first and the vanilla one it builds on second.
    const json merged = merge_versions(json::parse(read_file(real_forge_version_path)),
                                       json::parse(read_file(REAL_VERSION_JSON)));
    const std::string id = "1.20.1-forge-47.4.10";
    for (const HostSystem& os :
         {HostSystem{"linux", "x86_64", "6.1"}, HostSystem{"windows", "x86_64", "10.0"}}) {
        // The system is passed in as a value, so both command forms are checked on one host. Paths
        // are compared in generic form to keep the expected text the same wherever the test runs.
        const fs::path root = os.name == "windows" ? fs::path("C:/games/mc") : fs::path("/mc");
        const std::string libs = (root / "libraries").generic_string();
        const std::string separator = os.name == "windows" ? ";" : ":";
        LaunchLayout layout{"java",
                            root,
                            root / "libraries",
                            root / "assets",
                            root / "versions" / id / "natives",
                            root / "versions" / id / (id + ".jar")};
        const auto command = build_command(merged, id, layout, {"Steve", "uuid", "token", {}}, os);

        // The module path is the element right after -p.
        const auto module_flag = std::find(command.begin(), command.end(), "-p");
        ASSERT_NE(module_flag, command.end());
        const std::string module_path = *(module_flag + 1);
        EXPECT_EQ(module_path.find("${"), std::string::npos);
        // rfind with position 0 can match only at the start, so 0 means that the path begins with
        // this jar.
        EXPECT_EQ(module_path.rfind(libs +
                                        "/cpw/mods/bootstraplauncher/1.1.2/"
                                        "bootstraplauncher-1.1.2.jar" +
                                        separator,
                                    0),
                  0u)
            << module_path;
        // Seven separators mean eight modules. The colon in C: does not disturb the count, as the
        // Windows separator is a semicolon.
        EXPECT_EQ(std::count(module_path.begin(), module_path.end(), separator[0]), 7);
        EXPECT_THAT(command, Contains("-DignoreList=bootstraplauncher,securejarhandler,asm-commons,"
                                      "asm-util,asm-analysis,asm-tree,asm,JarJarFileSystems,"
                                      "client-extra,fmlcore,javafmllanguage,lowcodelanguage,"
                                      "mclanguage,forge-," +
                                      id + ".jar"));
        EXPECT_THAT(command, Contains("-DlibraryDirectory=" + libs));
        // Contains compares whole elements, so each of these has to be an argument of its own, not
        // joined to its flag.
        for (const char* kept : {"--add-modules", "ALL-MODULE-PATH",
                                 "java.base/java.util.jar=cpw.mods.securejarhandler",
                                 "java.base/java.lang.invoke=cpw.mods.securejarhandler",
                                 "java.base/sun.security.util=cpw.mods.securejarhandler",
                                 "jdk.naming.dns/com.sun.jndi.dns=java.naming"})
            EXPECT_THAT(command, Contains(std::string(kept)));
        // The game jar on the class path carries the name that the ignoreList leaves off.
        const auto classpath = std::find(command.begin(), command.end(), "-cp");
        ASSERT_NE(classpath, command.end());
        // The separator in front shows that the match starts at a class path entry and that the
        // game jar is not the first one.
        EXPECT_THAT(
            *(classpath + 1),
            HasSubstr(separator + (root / "versions" / id / (id + ".jar")).generic_string()));
        const auto main_class = std::find(command.begin(), command.end(),
                                          "cpw.mods.bootstraplauncher.BootstrapLauncher");
        ASSERT_NE(main_class, command.end());
        // Only what follows the main class reaches the program; before it, --launchTarget would be
        // read as a JVM option.
        EXPECT_THAT(std::vector<std::string>(main_class + 1, command.end()),
                    Contains("--launchTarget"));
    }
}

struct VersionCase {
    std::string text;
    std::string full; // empty: refused
};

void PrintTo(const VersionCase& row, std::ostream* out) {
    *out << readable_name(row.text);
}

class ForgeVersionText : public ::testing::TestWithParam<VersionCase> {};

// A bare Forge version gets the game version put in front, and a text that already has it stays
// the same.
TEST_P(ForgeVersionText, IsCompletedOrRefused) {
    if (GetParam().full.empty())
        EXPECT_THROW(forge_full_version(GetParam().text), GameInstallError);
    else
        EXPECT_EQ(forge_full_version(GetParam().text), GetParam().full);
}

// The text becomes part of a URL and of a library path, as the next test shows, so slashes, parent
// steps, blanks and question marks are refused, as is an empty text.
INSTANTIATE_TEST_SUITE_P(Table, ForgeVersionText,
                         ::testing::Values(VersionCase{"47.4.10", "1.20.1-47.4.10"},
                                           VersionCase{"1.20.1-47.4.10", "1.20.1-47.4.10"},
                                           VersionCase{"", ""}, VersionCase{"47/4", ""},
                                           VersionCase{"..", ""}, VersionCase{"1..2", ""},
                                           VersionCase{"47 build", ""}, VersionCase{"47?x", ""}));

TEST(ForgeVersionText, InstallerUrlAndPlace) {
    EXPECT_EQ(forge_installer_url("1.20.1-47.4.10"),
              "https://maven.minecraftforge.net/net/minecraftforge/forge/1.20.1-47.4.10/"
              "forge-1.20.1-47.4.10-installer.jar");
    EXPECT_EQ(forge_installer_library_path("1.20.1-47.4.10"),
              "net/minecraftforge/forge/1.20.1-47.4.10/forge-1.20.1-47.4.10-installer.jar");
}

// The installer's own wrapper: what platform::run_captured cannot start is an installation
// error that the launch shows.
TEST(CapturedRun, AToolThatCannotStartIsAnInstallError) {
    EXPECT_THROW(
        run_captured({"/nonexistent/java", "-version"}, 1000, std::chrono::seconds(10), nullptr),
        GameInstallError);
    // An empty command has no program to start and must give the same error.
    EXPECT_THROW(run_captured({}, 1000, std::chrono::seconds(10), nullptr), GameInstallError);
}

// The newline at the end does not count as one more empty line, so the last two of four lines are
// 3 and 4. Windows line ends become plain newlines, and asking for more lines than there are
// returns them all.
TEST(CapturedRun, LastLinesKeepsTheEnd) {
    EXPECT_EQ(last_lines("1\n2\n3\n4\n", 2), "3\n4");
    EXPECT_EQ(last_lines("1\r\n2\r\n3", 5), "1\n2\n3");
    EXPECT_EQ(last_lines("only", 1), "only");
    EXPECT_EQ(last_lines("", 3), "");
    // Bytes that are not valid UTF-8 are replaced one by one with U+FFFD, written EF BF BD, so two
    // bad bytes give two marks.
    EXPECT_EQ(last_lines("a\n\xff\xfe\n", 1), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

} // namespace
