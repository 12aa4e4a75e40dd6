/*
 * Checks the steps that turn a version JSON into the argument list that starts the game. Parent
 * and child JSONs are read from a game directory and merged, libraries are filtered by the host
 * system into a classpath and a natives list, and placeholders are filled in to give the final
 * command. The small tests feed hand-written JSON to one step at a time, while the table over a
 * real version file runs the classpath and command builders together and compares complete
 * argument lists. The host system is passed in as a value, so Windows and macOS results can be
 * checked on another machine.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "gameinstall/install_error.h"
#include "gameinstall/launch_command.h"
#include "gameinstall/version/installed_versions.h"
#include "gameinstall/version/libraries.h"
#include "gameinstall/version/version_json.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace corvane::gameinstall;
using corvane::platform::HostSystem;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;

namespace {

// Name, architecture and system version, spelled as the rules in a version JSON spell them, which
// is why macOS is "osx". Reordering the strings would make rules compare the wrong value without a
// compile error.
const HostSystem linux_x64{"linux", "x86_64", "6.1.0"};
const HostSystem windows_x64{"windows", "x86_64", "10.0"};
const HostSystem windows_x86{"windows", "x86", "10.0"};
const HostSystem mac_arm{"osx", "arm64", "14.1"};

// One input text and its result. A null result stands for a refusal, which keeps it apart from an
// empty string, a legal outcome of a substitution.
struct PlaceholderCase {
    const char* text;
    const char* expected; // nullptr: refused
};

class PlaceholderTable : public ::testing::TestWithParam<PlaceholderCase> {};

// Runs each row against the same map, so a row differs from the others in its text alone.
TEST_P(PlaceholderTable, Substitutes) {
    // The player name holds the placeholder of another key in this map. Scanning the result a
    // second time would therefore give "Steve secret" and put the token into a visible argument.
    const std::map<std::string, std::string> values = {
        {"auth_player_name", "Steve ${auth_access_token}"},
        {"natives_directory", "/g/natives"},
        {"auth_access_token", "secret"},
        {"empty", ""}};
    const auto& row = GetParam();
    // The null check has to come first, since comparing a std::string with a null char pointer is
    // undefined behaviour.
    if (row.expected == nullptr)
        EXPECT_THROW(substitute_placeholders(row.text, values), GameInstallError);
    else
        EXPECT_EQ(substitute_placeholders(row.text, values), row.expected);
}

// Text that does not form a complete ${name} is copied through unchanged, as with a missing brace
// or a bare dollar sign. A complete placeholder whose name is not in the map is refused, so an
// unfilled ${resolution_width} cannot reach the game as a literal argument. A known name with an
// empty value is no error: "a${empty}b" becomes "ab".
INSTANTIATE_TEST_SUITE_P(
    Placeholders, PlaceholderTable,
    ::testing::Values(PlaceholderCase{"--demo", "--demo"},
                      PlaceholderCase{"-Djava.library.path=${natives_directory}",
                                      "-Djava.library.path=/g/natives"},
                      PlaceholderCase{"${natives_directory}:${natives_directory}",
                                      "/g/natives:/g/natives"},
                      // A value is never scanned again: a name holding a placeholder stays literal.
                      PlaceholderCase{"${auth_player_name}", "Steve ${auth_access_token}"},
                      PlaceholderCase{"a${empty}b", "ab"},
                      PlaceholderCase{"${unclosed", "${unclosed"},
                      PlaceholderCase{"$natives_directory", "$natives_directory"},
                      PlaceholderCase{"${resolution_width}", nullptr},
                      PlaceholderCase{"x${quickPlayPath}y", nullptr}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The child is the first parameter of merge_versions and the parent the second. Lists from both
// are joined, but libraries and arguments are joined in opposite orders, and single values come
// from the child where it has them.
TEST(MergeVersions, ChildLibrariesFirstParentArgumentsFirstChildScalarsWin) {
    const json parent = json::parse(R"({
        "id": "1.20.1", "type": "release", "mainClass": "net.minecraft.client.main.Main",
        "assetIndex": {"id": "5"}, "javaVersion": {"component": "java-runtime-gamma", "majorVersion": 17},
        "logging": {"client": {"argument": "-Dlog=${path}", "file": {"id": "client-1.12.xml"}}},
        "libraries": [{"name": "p:one:1"}, {"name": "p:two:1"}],
        "arguments": {"game": ["--username", "${auth_player_name}"], "jvm": ["-cp", "${classpath}"]}
    })");
    // This child leaves out assetIndex and javaVersion and gives an empty logging object, so those
    // three must come through from the parent. It repeats type and replaces id and mainClass.
    const json child = json::parse(R"({
        "id": "1.20.1-forge-47.4.10", "inheritsFrom": "1.20.1", "type": "release",
        "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher", "logging": {},
        "libraries": [{"name": "c:one:1"}],
        "arguments": {"game": ["--launchTarget", "forgeclient"], "jvm": ["-DlibraryDirectory=${library_directory}"]}
    })");
    const json merged = merge_versions(child, parent);
    EXPECT_EQ(merged["id"], "1.20.1-forge-47.4.10");
    EXPECT_EQ(merged["mainClass"], "cpw.mods.bootstraplauncher.BootstrapLauncher");
    EXPECT_EQ(merged["assetIndex"]["id"], "5");
    EXPECT_EQ(merged["javaVersion"]["majorVersion"], 17);
    EXPECT_EQ(merged["logging"]["client"]["file"]["id"], "client-1.12.xml"); // {} is absent
    // The link to the parent is dropped once its content is merged in, so the result reads as a
    // complete version that needs no further lookup.
    EXPECT_FALSE(merged.contains("inheritsFrom"));
    std::vector<std::string> names;
    for (const auto& library : merged["libraries"])
        names.push_back(library["name"]);
    // The order matters because the classpath keeps it, and Java loads a class from the first jar
    // that has it. With the child in front, its libraries take precedence over the parent's.
    EXPECT_THAT(names, ElementsAre("c:one:1", "p:one:1", "p:two:1"));
    // Arguments go the other way, parent first. Whole lists are compared because an option and its
    // value are separate elements, and a changed order could part "--username" from its value.
    EXPECT_EQ(
        merged["arguments"]["game"],
        json::parse(R"(["--username","${auth_player_name}","--launchTarget","forgeclient"])"));
    EXPECT_EQ(merged["arguments"]["jvm"],
              json::parse(R"(["-cp","${classpath}","-DlibraryDirectory=${library_directory}"])"));
}

// Builds a chain of three versions on disk, each in versions/<id>/<id>.json, and then the ids that
// must end in an error instead of a result.
TEST(ResolveVersion, FollowsInheritanceFromTheGameDirectoryAndRefusesLoops) {
    TempDir dir;
    write_file(dir / "versions/base/base.json",
               R"({"id":"base","mainClass":"Base","libraries":[{"name":"b:b:1"}]})");
    write_file(dir / "versions/mid/mid.json",
               R"({"id":"mid","inheritsFrom":"base","libraries":[{"name":"m:m:1"}]})");
    write_file(
        dir / "versions/top/top.json",
        R"({"id":"top","inheritsFrom":"mid","mainClass":"Top","libraries":[{"name":"t:t:1"}]})");
    // The chain runs from the requested id to the one without a parent. "mid" has no mainClass of
    // its own, so "Top" has to win over "Base" across two merges.
    const auto resolved = resolve_version(dir.path(), "top");
    EXPECT_THAT(resolved.chain, ElementsAre("top", "mid", "base"));
    EXPECT_EQ(resolved.merged["mainClass"], "Top");
    // One library from each of the three levels adds up to 3, and the requested version's own
    // library comes first.
    EXPECT_EQ(resolved.merged["libraries"].size(), 3u);
    EXPECT_EQ(resolved.merged["libraries"][0]["name"], "t:t:1");

    // These two name each other as parent, so following inheritsFrom without remembering visited
    // ids would go a, b, a, b and not end.
    write_file(dir / "versions/a/a.json", R"({"id":"a","inheritsFrom":"b"})");
    write_file(dir / "versions/b/b.json", R"({"id":"b","inheritsFrom":"a"})");
    EXPECT_THROW(resolve_version(dir.path(), "a"), GameInstallError);
    EXPECT_THROW(resolve_version(dir.path(), "missing"), GameInstallError);
    // An id becomes part of a file path, so one that climbs out of the versions folder is refused
    // like a missing one.
    EXPECT_THROW(resolve_version(dir.path(), "../escape"), GameInstallError);
}

// A version counts as installed when its folder holds a JSON file named after the folder. The
// content is not judged here, as "{}" is enough.
TEST(InstalledVersions, ListsCompleteVersionsInByteOrder) {
    TempDir dir;
    write_file(dir / "versions/1.20.1/1.20.1.json", "{}");
    write_file(dir / "versions/1.20.1-forge-47.4.10/1.20.1-forge-47.4.10.json", "{}");
    write_file(dir / "versions/Forge-old/Forge-old.json", "{}");
    // Cut off before its JSON was written: not installed.
    write_file(dir / "versions/half/half.jar", "jar");
    // Two near misses: a folder whose JSON bears another name, and a JSON lying directly in
    // versions without a folder of its own.
    write_file(dir / "versions/wrongname/other.json", "{}");
    write_file(dir / "versions/file.json", "{}");
    std::vector<std::string> ids;
    for (const auto& version : installed_versions(dir.path()))
        ids.push_back(version.id);
    // "1.20.1" is a prefix of the Forge id and so sorts before it, and the digit 1 has a lower
    // byte value than the letter F.
    EXPECT_THAT(ids, ElementsAre("1.20.1", "1.20.1-forge-47.4.10", "Forge-old"));
    // A game directory that does not exist yields an empty list, not an exception, so a first
    // start needs no special case.
    EXPECT_TRUE(installed_versions(dir / "nowhere").empty());
}

// Builds the paths without creating anything on disk. The members are filled by position: Java
// program, game directory, libraries, assets, natives folder, game jar. All but the first two
// would still compile if swapped, and so would those.
LaunchLayout test_layout(const HostSystem& os) {
    const std::string root = os.name == "windows" ? "C:/Games/corvane" : "/games/corvane";
    return {fs::path(root) / "runtime/java",
            fs::path(root),
            fs::path(root) / "libraries",
            fs::path(root) / "assets",
            fs::path(root) / "versions/1.20.1/natives",
            fs::path(root) / "versions/1.20.1/1.20.1.jar"};
}

TEST(BuildClasspath, KeepsLibraryOrderSkipsOtherSystemsAndEndsWithTheGameJar) {
    // Each entry covers one case: a plain jar, a jar for macOS only, a library with no download
    // data, a repeat of the first, and one that has only a natives classifier for Linux.
    const json version = json::parse(R"({"libraries": [
        {"name": "a:first:1", "downloads": {"artifact": {"path": "a/first/1/first-1.jar"}}},
        {"name": "a:mac:1", "rules": [{"action": "allow", "os": {"name": "osx"}}]},
        {"name": "a:second:1"},
        {"name": "a:first:1", "downloads": {"artifact": {"path": "a/first/1/first-1.jar"}}},
        {"name": "a:natives:1", "natives": {"linux": "natives-linux"},
         "downloads": {"classifiers": {"natives-linux": {"path": "a/natives/1/natives-1-natives-linux.jar"}}}}
    ]})");
    const auto layout = test_layout(linux_x64);
    // On Linux five entries shrink to two jars plus the game jar. The macOS entry fails its rule,
    // the repeat is listed once at its first position, and the natives entry is kept off the
    // classpath. "a:second:1" has no path, so its file name is derived from the coordinates as
    // a/second/1/second-1.jar.
    EXPECT_THAT(build_classpath(version, layout, linux_x64),
                ElementsAre("/games/corvane/libraries/a/first/1/first-1.jar",
                            "/games/corvane/libraries/a/second/1/second-1.jar",
                            "/games/corvane/versions/1.20.1/1.20.1.jar"));
    // What was left off the classpath turns up in the separate natives list. The size is asserted
    // because indexing an empty vector on the next line would be undefined.
    const auto natives = version_libraries(version, linux_x64).natives;
    ASSERT_EQ(natives.size(), 1u);
    EXPECT_EQ(natives[0].file.relative_path, "a/natives/1/natives-1-natives-linux.jar");
    // The same JSON on macOS now lets the rule-gated library in, again with a path derived from
    // its coordinates.
    EXPECT_THAT(build_classpath(version, layout, mac_arm),
                Contains("/games/corvane/libraries/a/mac/1/mac-1.jar"));

    // A path given by the JSON is joined to the libraries folder, so one that climbs out of it has
    // to fail the whole build and not just be skipped.
    const json evil = json::parse(
        R"({"libraries": [{"name": "a:b:1", "downloads": {"artifact": {"path": "../../../etc/x.jar"}}}]})");
    EXPECT_THROW(build_classpath(evil, layout, linux_x64), GameInstallError);
}

// The natives map picks a classifier by system name, and ${arch} in it is replaced by the word
// size: x86_64 gives "natives-windows-64" and x86 gives "natives-windows-32".
TEST(BuildClasspath, OldStyleNativesPickTheClassifierOfTheSystemAndItsBits) {
    const json version = json::parse(R"({"libraries": [
        {"name": "tv.twitch:twitch-platform:5.16", "extract": {"exclude": ["META-INF/"]},
         "natives": {"linux": "natives-linux", "windows": "natives-windows-${arch}", "osx": "natives-osx"},
         "downloads": {"classifiers": {
            "natives-windows-64": {"path": "t/w64.jar", "sha1": "a", "size": 1, "url": "https://h/w64"},
            "natives-windows-32": {"path": "t/w32.jar", "sha1": "b", "size": 2, "url": "https://h/w32"},
            "natives-osx": {"path": "t/osx.jar", "sha1": "c", "size": 3, "url": "https://h/osx"}}}}
    ]})");
    // Using at(0) makes an empty list throw and fail the test, where plain indexing would read
    // past the end.
    EXPECT_EQ(version_libraries(version, windows_x64).natives.at(0).file.relative_path,
              "t/w64.jar");
    EXPECT_EQ(version_libraries(version, windows_x86).natives.at(0).file.relative_path,
              "t/w32.jar");
    // The macOS entry has no ${arch}, so an arm64 host gets the same "natives-osx" file as any
    // other Mac. The exclude list travels with the file for the step that unpacks it.
    const auto mac = version_libraries(version, mac_arm).natives.at(0);
    EXPECT_EQ(mac.file.url, "https://h/osx");
    EXPECT_THAT(mac.exclude, ElementsAre("META-INF/"));
    // This library has download data but no artifact in it, so no jar is made up from its
    // coordinates, unlike a library that has no download data whatever.
    EXPECT_TRUE(version_libraries(version, windows_x64).classpath.empty());
}

// The real 1.20.1.json, built for each system, against counts read off the file by hand.
struct RealVersionCase {
    HostSystem os;
    // Libraries expected on the classpath, not counting the game jar that is added after them.
    std::size_t libraries;
    std::vector<std::string> system_jvm_arguments; // the rule-gated ones that must be there
    std::vector<std::string> own_natives;          // a classifier that must be on the classpath
    std::vector<std::string> foreign_natives;      // classifiers that must not
};

// Names the row by its system in test listings.
void PrintTo(const RealVersionCase& row, std::ostream* out) {
    *out << row.os.name << "-" << row.os.arch;
}

// Runs the same checks once per system, with the row as the only input that changes.
class RealVersion : public ::testing::TestWithParam<RealVersionCase> {};

// Builds the whole command, then splits it at the main class and compares both halves element by
// element. An extra, missing or misplaced argument on either side therefore fails the test.
TEST_P(RealVersion, CommandMatchesTheRules) {
    const auto& row = GetParam();
    const json version = json::parse(read_file(REAL_VERSION_JSON));
    const LaunchLayout layout = test_layout(row.os);
    const std::string root = layout.game_directory.string();
    // Player name, account id, access token and extra JVM arguments, by position. The last JVM
    // argument contains a space and must stay one element, because the command is a list and not a
    // line to be split again.
    const LaunchOptions options{
        "Steve",
        "0123456789abcdef0123456789abcdef",
        "token-xyz",
        {"-Xmx4G", "-Xms2G", "-javaagent:/x/authlib injector.jar=https://a/api"}};
    const auto command = build_command(version, "1.20.1", layout, options, row.os);

    const auto classpath = build_classpath(version, layout, row.os);
    // The extra one is the game jar, so the Linux row with 52 libraries expects 53 entries.
    EXPECT_EQ(classpath.size(), row.libraries + 1);
    EXPECT_EQ(classpath.back(), root + "/versions/1.20.1/1.20.1.jar");
    // Looks for a part of a path, so a row can name a full jar file or just a classifier such as
    // "natives-linux".
    auto on_classpath = [&](const std::string& part) {
        return std::any_of(classpath.begin(), classpath.end(), [&](const std::string& entry) {
            return entry.find(part) != std::string::npos;
        });
    };
    for (const auto& natives : row.own_natives)
        EXPECT_TRUE(on_classpath(natives)) << natives;
    for (const auto& natives : row.foreign_natives)
        EXPECT_FALSE(on_classpath(natives)) << natives;

    // The main class divides the arguments meant for Java from those meant for the game. The
    // assertion stops the test if it is missing, since main_class + 1 would then point past the
    // end.
    const auto main_class =
        std::find(command.begin(), command.end(), "net.minecraft.client.main.Main");
    ASSERT_NE(main_class, command.end());
    // Starts at the second element because the first is the Java program, which is checked
    // separately below.
    const std::vector<std::string> jvm(command.begin() + 1, main_class);
    const std::vector<std::string> game(main_class + 1, command.end());
    EXPECT_EQ(command.front(), root + "/runtime/java");

    // The expected order is rule-gated arguments, the general ones from the version file, the log
    // configuration, and last the user's own. Java uses the last of repeated options such as -Xmx,
    // so the user's settings keep the final word.
    std::vector<std::string> expected_jvm = row.system_jvm_arguments;
    const std::string natives = root + "/versions/1.20.1/natives";
    // Follows the system the command is built for, not the one running the test. A colon would not
    // do on Windows, where it is part of "C:/".
    const std::string separator = row.os.name == "windows" ? ";" : ":";
    // The separator goes in front of an entry only when something is already there, giving "a:b"
    // with none at either end. A leading one would add an empty entry, which Java reads as the
    // current directory.
    std::string joined;
    for (const auto& entry : classpath)
        joined += (joined.empty() ? "" : separator) + entry;
    // The explicit std::string wrappers are needed because a braced list in a range-for must have
    // a single element type, and the neighbouring sums are already strings.
    for (const std::string& argument :
         {"-Djava.library.path=" + natives, "-Djna.tmpdir=" + natives,
          "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives,
          "-Dio.netty.native.workdir=" + natives, std::string("-Dminecraft.launcher.brand=corvane"),
          std::string("-Dminecraft.launcher.version=0.1.0"), std::string("-cp"), joined,
          "-Dlog4j.configurationFile=" + root + "/assets/log_configs/client-1.12.xml"})
        expected_jvm.push_back(argument);
    for (const auto& argument : options.jvm_arguments)
        expected_jvm.push_back(argument);
    EXPECT_THAT(jvm, ElementsAreArray(expected_jvm));

    // Empty values such as the one after "--clientId" must stay as elements of their own, or the
    // game would take "--xuid" as the value. The exact list also shows that feature-gated
    // arguments such as "--demo" were left out.
    EXPECT_THAT(game, ElementsAre("--username", "Steve", "--version", "1.20.1", "--gameDir", root,
                                  "--assetsDir", root + "/assets", "--assetIndex", "5", "--uuid",
                                  "0123456789abcdef0123456789abcdef", "--accessToken", "token-xyz",
                                  "--clientId", "", "--xuid", "", "--userType", "msa",
                                  "--versionType", "release"));
}

// Rules in this file choose natives by system more than by architecture. The x86_64 Windows row
// must also carry the x86 and arm64 jars, and both Windows rows count 64 libraries. The x86 row
// differs by "-Xss1M", which follows the heap dump argument because the file's order is kept.
INSTANTIATE_TEST_SUITE_P(
    Systems, RealVersion,
    ::testing::Values(
        RealVersionCase{linux_x64,
                        52,
                        {},
                        {"lwjgl-3.3.1-natives-linux.jar", "linux-x86_64", "linux-aarch_64"},
                        {"natives-windows", "natives-macos", "java-objc-bridge"}},
        RealVersionCase{windows_x64,
                        64,
                        {"-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_"
                         "minecraft.exe.heapdump"},
                        {"lwjgl-3.3.1-natives-windows.jar", "natives-windows-x86.jar",
                         "natives-windows-arm64.jar"},
                        {"natives-linux", "natives-macos", "transport-native-epoll"}},
        RealVersionCase{windows_x86,
                        64,
                        {"-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_"
                         "minecraft.exe.heapdump",
                         "-Xss1M"},
                        {"natives-windows-x86.jar"},
                        {"natives-linux"}},
        RealVersionCase{
            mac_arm,
            58,
            {"-XstartOnFirstThread"},
            {"natives-macos.jar", "natives-macos-arm64.jar", "java-objc-bridge-1.1.jar"},
            {"natives-linux", "natives-windows", "transport-native-epoll"}}),
    [](const auto& info) { return "system" + std::to_string(info.index); });

// This older format has a single minecraftArguments string and no argument lists. The string is
// split at spaces before going to the game, and the JVM side falls back to the natives path and
// the classpath.
TEST(BuildCommand, LegacyVersionsGetDefaultJvmArgumentsAndSplitGameArguments) {
    const json version = json::parse(R"({"mainClass": "net.minecraft.client.main.Main",
        "minecraftArguments": "--username ${auth_player_name} --session ${auth_session} --userProperties ${user_properties}",
        "libraries": []})");
    const auto layout = test_layout(linux_x64);
    // The version is called 1.8.9 while the expected paths say 1.20.1, because paths come from the
    // layout and not from the name. The session placeholder receives the token "t", and the user
    // properties become an empty JSON object.
    const auto command =
        build_command(version, "1.8.9", layout, {"Alex", "u", "t", {"-Xmx2G"}}, linux_x64);
    EXPECT_THAT(command, ElementsAre("/games/corvane/runtime/java",
                                     "-Djava.library.path=/games/corvane/versions/1.20.1/natives",
                                     "-cp", "/games/corvane/versions/1.20.1/1.20.1.jar", "-Xmx2G",
                                     "net.minecraft.client.main.Main", "--username", "Alex",
                                     "--session", "t", "--userProperties", "{}"));
}

} // namespace
