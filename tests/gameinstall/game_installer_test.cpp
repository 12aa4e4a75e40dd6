#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "files/file_hash.h"
#include "files/partial_file.h"
#include "fixture_game.h"
#include "gameinstall/game_installer.h"
#include "gameinstall/install_error.h"
#include "gameinstall/launch_command.h"
#include "gameinstall/version/installed_versions.h"
#include "net/http_client.h"
#include "platform/process.h"
#include "small_stack.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace corvane::gameinstall;
using corvane::platform::HostSystem;
using corvane::testing::FixtureGame;
using corvane::testing::HttpsTestServer;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using ::testing::_;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

const HostSystem linux_x64{"linux", "x86_64", "6.1.0"};

// Records what the window would have been told.
struct Recorder {
    std::vector<std::string> statuses;
    std::vector<int> maxima;
    std::vector<int> values;

    InstallerCallbacks callbacks() {
        return {[this](const std::string& text) { statuses.push_back(text); },
                [this](int value) { values.push_back(value); },
                [this](int value) { maxima.push_back(value); }};
    }
};

// Splits progress values into one run per download (a new run starts where the value drops)
// and keeps each run's first and last value.
std::vector<std::vector<int>> progress_runs(const std::vector<int>& values) {
    std::vector<std::vector<int>> runs;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i == 0 || values[i] < values[i - 1])
            runs.push_back({values[i], values[i]});
        else
            runs.back().back() = values[i];
    }
    return runs;
}

std::vector<std::string> installed_ids(const fs::path& game_directory) {
    std::vector<std::string> ids;
    for (const auto& version : installed_versions(game_directory))
        ids.push_back(version.id);
    return ids;
}

// Starts the command without a shell and waits for it, as the launcher starts its tools.
int run(const std::vector<std::string>& command) {
    const auto result = corvane::platform::run_captured(command);
    return result.exited ? result.exit_code : -1;
}

std::map<std::string, std::string> properties_of(const std::string& received) {
    std::map<std::string, std::string> properties;
    std::istringstream lines(received);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("prop\t", 0) != 0)
            continue;
        const auto tab = line.find('\t', 5);
        properties[line.substr(5, tab - 5)] = line.substr(tab + 1);
    }
    return properties;
}

std::vector<std::string> received_args(const std::string& received) {
    std::vector<std::string> args;
    std::istringstream lines(received);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("arg\t", 0) == 0)
            args.push_back(line.substr(4));
    return args;
}

std::string line_value(const std::string& received, const std::string& key) {
    std::istringstream lines(received);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key + "\t", 0) == 0)
            return line.substr(key.size() + 1);
    return "";
}

bool has_partial_files(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".part") != std::string::npos || name.find(".unpack") != std::string::npos)
            return true;
    }
    return false;
}

// Where the fixture's mirror serves the runtime index.
const std::string runtime_index_path = "/piston-meta.mojang.com/v1/products/java-runtime/"
                                       "2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

class GameInstallerTest : public ::testing::Test {
protected:
    explicit GameInstallerTest(bool with_escaping_asset = false) : game(with_escaping_asset) {}

    void SetUp() override {
        game.serve(server);
        server.start();
    }

    GameSources sources() const {
        GameSources sources;
        sources.mirror_base = server.base_url();
        sources.transfer.client.ca_bundle = server.ca_file();
        sources.transfer.first_backoff = std::chrono::milliseconds(10);
        return sources;
    }

    void install(Recorder& recorder, const HostSystem& os = linux_x64) {
        GameInstaller installer(sources(), os);
        installer.install_game_version("1.20.1", game_directory, recorder.callbacks());
    }

    FixtureGame game;
    HttpsTestServer server;
    TempDir dir;
    fs::path game_directory = dir / "game dir";
    fs::path runtime = game_directory / "runtime/java-runtime-gamma/linux/java-runtime-gamma";
};

// A download phase counts files in its text and bytes on its bar (KiB) and in its text; the bar
// never goes back (a file tried again starts from nothing) and ends full.
TEST(PhaseProgress, CountsFilesAndBytes) {
    const std::uint64_t mib = 1024 * 1024;
    Recorder recorder;
    const auto callbacks = recorder.callbacks();
    {
        PhaseProgress progress(callbacks, "받는 중", 3, 3 * mib);
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        progress.update(1, 2 * mib);
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        progress.update(1, mib); // the second file started over
        progress.update(3, 3 * mib - 10);
    }
    EXPECT_THAT(recorder.maxima, ElementsAre(3072));
    EXPECT_THAT(recorder.values, ElementsAre(0, 2048, 2048, 3072));
    EXPECT_THAT(recorder.statuses, ElementsAre("받는 중 (0/3, 0/3 MB)", "받는 중 (1/3, 2/3 MB)",
                                               "받는 중 (1/3, 2/3 MB)", "받는 중 (3/3, 3/3 MB)"));

    // A download is shown from its first 100 ms on once it fetches a file: one that finds its
    // files in place, quickly or not, shows only its end, and the bar is not set back to
    // nothing on the way; one that must fetch a file shows its count.
    for (const bool slow : {false, true}) {
        Recorder quick;
        const auto quick_callbacks = quick.callbacks();
        PhaseProgress progress(quick_callbacks, "확인");
        if (slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(110));
        progress.update(corvane::net::DownloadProgress{1, 3 * mib, 3, 5 * mib, 0});
        progress.update(corvane::net::DownloadProgress{2, 4 * mib, 3, 5 * mib, 0});
        progress.update(corvane::net::DownloadProgress{3, 5 * mib, 3, 5 * mib, 0});
        EXPECT_THAT(quick.maxima, ElementsAre(5120)) << slow;
        EXPECT_THAT(quick.values, ElementsAre(5120)) << slow;
        EXPECT_THAT(quick.statuses, ElementsAre("확인 (3/3, 5/5 MB)")) << slow;
    }
    {
        Recorder repair;
        const auto repair_callbacks = repair.callbacks();
        PhaseProgress progress(repair_callbacks, "확인");
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        progress.update(corvane::net::DownloadProgress{1, 3 * mib, 2, 4 * mib, 1});
        progress.update(corvane::net::DownloadProgress{2, 4 * mib, 2, 4 * mib, 1});
        EXPECT_THAT(repair.values, ElementsAre(3072, 4096));
        EXPECT_THAT(repair.statuses, ElementsAre("확인 (1/2, 3/4 MB)", "확인 (2/2, 4/4 MB)"));
    }
    // A download that grows (an index's objects join it) raises its maximum as it grows.
    {
        Recorder growing;
        const auto growing_callbacks = growing.callbacks();
        PhaseProgress progress(growing_callbacks, "받는 중");
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        progress.update(corvane::net::DownloadProgress{1, mib, 2, 2 * mib, 1});
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        progress.update(corvane::net::DownloadProgress{2, 2 * mib, 4, 4 * mib, 1});
        progress.update(corvane::net::DownloadProgress{4, 4 * mib, 4, 4 * mib, 1});
        EXPECT_THAT(growing.maxima, ElementsAre(2048, 4096));
        EXPECT_THAT(growing.values, ElementsAre(1024, 2048, 4096));
        EXPECT_THAT(growing.statuses, ElementsAre("받는 중 (1/2, 1/2 MB)", "받는 중 (2/4, 2/4 MB)",
                                                  "받는 중 (4/4, 4/4 MB)"));
    }

    // Work beside the download (a loader's tools) takes the bar's last fifth, in thousandths:
    // its count follows the files' once it has begun, at once, and stands alone once they are
    // in, told again when every file is (a text of a step after the download may stand between);
    // the bar does not go back when the files' total grows, and ends full with the work.
    {
        Recorder beside;
        const auto beside_callbacks = beside.callbacks();
        PhaseProgress progress(beside_callbacks, "받는 중");
        progress.add_work("작업", 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        progress.update(corvane::net::DownloadProgress{1, 2 * mib, 2, 4 * mib, 1});
        progress.work_begun();
        progress.work_update(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        progress.update(corvane::net::DownloadProgress{2, 2 * mib, 4, 8 * mib, 1});
        progress.update(corvane::net::DownloadProgress{4, 8 * mib, 4, 8 * mib, 1});
        progress.files_over();
        progress.work_update(2);
        EXPECT_THAT(beside.maxima, ElementsAre(1000));
        EXPECT_THAT(beside.values, ElementsAre(400, 400, 500, 500, 900, 900, 1000));
        EXPECT_THAT(beside.statuses,
                    ElementsAre("받는 중 (1/2, 2/4 MB)", "받는 중 (1/2, 2/4 MB) · 작업 (0/2)",
                                "받는 중 (1/2, 2/4 MB) · 작업 (1/2)",
                                "받는 중 (2/4, 2/8 MB) · 작업 (1/2)", "작업 (1/2)", "작업 (1/2)",
                                "작업 (2/2)"));
    }
    // Work that has not begun is not counted in the text, however long it waits: it begins
    // only after the files (its own came in last), and is then shown alone at once.
    {
        Recorder waiting;
        const auto waiting_callbacks = waiting.callbacks();
        PhaseProgress progress(waiting_callbacks, "받는 중");
        progress.add_work("작업", 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        progress.update(corvane::net::DownloadProgress{1, mib, 2, 2 * mib, 1});
        progress.work_update(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        progress.work_update(0);
        progress.update(corvane::net::DownloadProgress{2, 2 * mib, 2, 2 * mib, 1});
        progress.files_over();
        progress.work_begun();
        progress.work_update(1);
        EXPECT_THAT(waiting.statuses, ElementsAre("받는 중 (1/2, 1/2 MB)", "받는 중 (2/2, 2/2 MB)",
                                                  "작업 (0/3)", "작업 (1/3)"));
    }

    // Under a megabyte in all, in KB; with no size known, in files.
    const std::pair<std::uint64_t, std::vector<std::string>> cases[] = {
        {5000, {"작은 (0/2, 0/4 KB)", "작은 (2/2, 4/4 KB)"}},
        {0, {"작은 (0/2)", "작은 (2/2)"}},
        {100, {"작은 (0/2)", "작은 (2/2)"}}, // less than the bar's unit
    };
    for (const auto& [bytes, statuses] : cases) {
        Recorder small;
        const auto small_callbacks = small.callbacks();
        PhaseProgress progress(small_callbacks, "작은", 2, bytes);
        progress.update(2, bytes);
        EXPECT_EQ(small.statuses, statuses) << bytes;
        EXPECT_EQ(small.values.back(), small.maxima.back()) << bytes;
    }
}

TEST_F(GameInstallerTest, InstallsFromTheMirrorListsTheVersionAndStartsARealJvm) {
    Recorder recorder;
    install(recorder);

    EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1"));
    EXPECT_EQ(read_file(game_directory / "versions/1.20.1/1.20.1.json"), game.version_bytes());
    EXPECT_EQ(read_file(game_directory / "versions/1.20.1/1.20.1.jar"), game.client_jar());
    EXPECT_EQ(read_file(game_directory / "libraries" / FixtureGame::library_path),
              game.library_jar());
    EXPECT_TRUE(fs::exists(game_directory / "libraries" / FixtureGame::linux_library_path));
    EXPECT_FALSE(fs::exists(game_directory / "libraries" / FixtureGame::windows_library_path));
    EXPECT_FALSE(fs::exists(game_directory / "libraries" / FixtureGame::mac_library_path));
    EXPECT_TRUE(fs::exists(game_directory / "assets/log_configs/client-1.12.xml"));
    EXPECT_TRUE(fs::exists(game_directory / "assets/indexes/5.json"));
    for (const auto& [name, object] : game.asset_index()["objects"].items()) {
        const std::string hash = object["hash"];
        EXPECT_TRUE(corvane::files::file_matches(
            game_directory / "assets/objects" / hash.substr(0, 2) / hash, hash))
            << name;
    }
    // Natives: unpacked, without what the exclude rule leaves out.
    EXPECT_EQ(read_file(game_directory / "versions/1.20.1/natives/libcorvanefixture.so"),
              "corvane fixture native library\n");
    EXPECT_FALSE(fs::exists(game_directory / "versions/1.20.1/natives/META-INF"));
    // Runtime: decompressed from lzma, executable, with its link, and nothing left over.
    EXPECT_EQ(read_file(runtime / "bin/java"), game.java_wrapper());
    EXPECT_NE(fs::status(runtime / "bin/java").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(fs::read_symlink(runtime / "bin/java-link"), "java");
    EXPECT_FALSE(fs::exists(runtime / "bin/java.lzma"));
    EXPECT_FALSE(fs::exists(fs::path(runtime).concat(".partial")));
    EXPECT_FALSE(has_partial_files(game_directory));
    // Every official host went through the mirror (nothing else is served), and other
    // systems' libraries are not served at all, so asking for one would have failed.
    EXPECT_EQ(game.served(game.served_client_jar()), 1);

    // Progress: a maximum per download, the bar reaching it, Korean counts in the status line.
    // Libraries, client jar, log configuration (5), the asset index and its objects (1 + 4) and
    // the runtime's index, manifest and files (1 + 1 + 3) come in one download; the runtime is
    // unpacked after it.
    EXPECT_THAT(recorder.statuses, Contains(StartsWith("게임 파일 다운로드 중 (15/15, ")));
    EXPECT_THAT(recorder.statuses, Contains("자바 런타임 압축 해제 중..."));
    EXPECT_EQ(recorder.statuses.back(), "1.20.1 설치 완료");
    // Values in between are sent at most every 100 ms, so how many appear depends on the
    // machine's speed: they never go down and end at the maximum. On a slow run the bar may be
    // shown before the asset objects and the runtime's files have joined: its maximum then grows
    // as they do, and never shrinks.
    ASSERT_FALSE(recorder.maxima.empty());
    EXPECT_TRUE(std::is_sorted(recorder.maxima.begin(), recorder.maxima.end()))
        << ::testing::PrintToString(recorder.maxima);
    EXPECT_THAT(progress_runs(recorder.values),
                ElementsAre(ElementsAre(_, recorder.maxima.back())));

    const LaunchOptions options{"Steve",
                                "0123456789abcdef0123456789abcdef",
                                "secret-token",
                                {"-Xmx1G", "-Xms256M", "-Dcorvane.fixture.option=with spaces"}};
    const auto command = build_launch_command("1.20.1", game_directory, options, linux_x64);
    ASSERT_FALSE(command.empty());
    EXPECT_EQ(command.front(), (fs::absolute(runtime) / "bin/java").lexically_normal().string());
    ASSERT_EQ(run(command), 0);

    const std::string received = read_file(game_directory / "received.txt");
    const auto args = received_args(received);
    const std::string root = fs::absolute(game_directory).lexically_normal().string();
    EXPECT_THAT(args, ElementsAre("--username", "Steve", "--version", "1.20.1", "--gameDir", root,
                                  "--assetsDir", root + "/assets", "--assetIndex", "5", "--uuid",
                                  "0123456789abcdef0123456789abcdef", "--accessToken",
                                  "secret-token", "--clientId", "", "--xuid", "", "--userType",
                                  "msa", "--versionType", "release"));
    const auto properties = properties_of(received);
    EXPECT_EQ(properties.at("corvane.fixture.option"), "with spaces");
    EXPECT_EQ(properties.at("minecraft.launcher.brand"), "corvane");
    EXPECT_EQ(properties.at("java.library.path"), root + "/versions/1.20.1/natives");
    EXPECT_EQ(properties.at("log4j.configurationFile"),
              root + "/assets/log_configs/client-1.12.xml");
    EXPECT_THAT(properties.at("java.class.path"), HasSubstr(root + "/versions/1.20.1/1.20.1.jar"));
    EXPECT_EQ(line_value(received, "greeting"), "hello from a library jar");
    EXPECT_EQ(line_value(received, "native"), "corvane fixture native library");
    EXPECT_EQ(line_value(received, "maxMemoryMb"), "1024");
}

TEST_F(GameInstallerTest, ASecondInstallFetchesNothing) {
    Recorder first;
    install(first);
    const int served_before = game.served_total();

    Recorder second;
    install(second);
    EXPECT_EQ(game.served_total(), served_before);
    EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1"));
}

// The runtime's index leads the game's download instead of a round trip of its own before it:
// the server holds the index until the client jar has been asked for, which a launcher that
// fetches the index first never does.
TEST_F(GameInstallerTest, TheRuntimesIndexComesInWithTheGamesFiles) {
    const auto jar_asked_meanwhile =
        server.hold_until_requested(runtime_index_path, game.served_client_jar());
    Recorder recorder;
    install(recorder);
    EXPECT_TRUE(*jar_asked_meanwhile);
    EXPECT_EQ(server.request_count(runtime_index_path), 1);
    EXPECT_EQ(read_file(runtime / "bin/java"), game.java_wrapper());
    EXPECT_FALSE(has_partial_files(game_directory));
}

// Read while the download it leads goes on, a runtime index that is not JSON ends the install
// with the launcher's own message and leaves no work behind.
TEST_F(GameInstallerTest, ARuntimeIndexThatIsNotJsonEndsTheInstallCleanly) {
    game.corrupt(runtime_index_path, "<html>maintenance</html>");
    Recorder recorder;
    try {
        install(recorder);
        ADD_FAILURE() << "an index that is not JSON was taken";
    } catch (const GameInstallError& error) {
        EXPECT_THAT(error.what(), HasSubstr("자바 런타임 목록을 읽지 못했습니다"));
    }
    EXPECT_THAT(installed_ids(game_directory), IsEmpty());
    EXPECT_FALSE(has_partial_files(game_directory));
    for (const auto& entry : fs::recursive_directory_iterator(game_directory / "runtime"))
        EXPECT_NE(entry.path().filename().string().rfind(".corvane-", 0), 0u) << entry.path();
}

// What is known of 1.20.1 beforehand, as the fixture publishes it.
KnownVersion fixture_known(const FixtureGame& game) {
    const std::string index = game.files().at(game.served_asset_index());
    return {"1.20.1", "https:/" + game.served_version_json(),
            corvane::files::sha1_hex(game.version_bytes()), "https:/" + game.served_asset_index(),
            corvane::files::sha1_hex(index)};
}

// A version known beforehand has its JSON and asset index asked for beside the manifest, each
// once: the server holds the manifest until the index has been asked for, which an installation
// that waits for the manifest, then the JSON, never does. Fetched ahead the same.
TEST_F(GameInstallerTest, AKnownVersionsMetadataIsAskedForBesideTheManifest) {
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "fetched ahead" : "installed");
        server.clear_requests();
        fs::remove_all(game_directory);
        const auto index_asked_meanwhile =
            server.hold_until_requested(game.served_manifest(), game.served_asset_index());
        GameSources known = sources();
        known.known_versions = {fixture_known(game)};
        GameInstaller installer(known, linux_x64);
        Recorder recorder;
        if (ahead)
            installer.fetch_version_ahead("1.20.1", game_directory, {});
        installer.install_game_version("1.20.1", game_directory, recorder.callbacks());
        EXPECT_TRUE(*index_asked_meanwhile);
        EXPECT_EQ(server.request_count(game.served_manifest()), 1);
        EXPECT_EQ(server.request_count(game.served_version_json()), 1);
        EXPECT_EQ(server.request_count(game.served_asset_index()), 1);
        EXPECT_EQ(read_file(game_directory / "versions/1.20.1/1.20.1.json"), game.version_bytes());
        EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1"));
    }
}

// What is known beforehand but no longer published so (a JSON issued anew, an index revised) is
// not taken: the installation follows the manifest and the JSON, and ends the same.
TEST_F(GameInstallerTest, AKnownVersionThatNoLongerMatchesIsNotTaken) {
    struct Case {
        const char* name;
        std::function<void(KnownVersion&)> stale;
        int json_requests;
        int index_requests;
    };
    const std::string other_sha1 = corvane::files::sha1_hex("older");
    const std::vector<Case> cases{
        {"a JSON no longer at its old address",
         [&](KnownVersion& known) {
             known.json_url = "https://piston-meta.mojang.com/v1/packages/old/1.20.1.json";
             known.json_sha1 = other_sha1;
         },
         1, 2},
        {"other bytes than the manifest names",
         [&](KnownVersion& known) { known.json_sha1 = other_sha1; }, 2, 2},
        {"an index the JSON no longer names",
         [&](KnownVersion& known) { known.asset_index_sha1 = other_sha1; }, 1, 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        server.clear_requests();
        fs::remove_all(game_directory);
        GameSources stale = sources();
        KnownVersion known = fixture_known(game);
        test.stale(known);
        stale.known_versions = {known};
        GameInstaller installer(stale, linux_x64);
        Recorder recorder;
        installer.install_game_version("1.20.1", game_directory, recorder.callbacks());
        EXPECT_EQ(server.request_count(game.served_version_json()), test.json_requests);
        EXPECT_EQ(server.request_count(game.served_asset_index()), test.index_requests);
        EXPECT_EQ(read_file(game_directory / "versions/1.20.1/1.20.1.json"), game.version_bytes());
        EXPECT_EQ(read_file(game_directory / "assets/indexes/5.json"),
                  game.files().at(game.served_asset_index()));
        EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1"));
        EXPECT_FALSE(has_partial_files(game_directory));
    }
}

TEST_F(GameInstallerTest, AnInterruptedInstallIsNotListedAndResumesWithoutFetchingAgain) {
    Recorder interrupted;
    struct WindowClosed {};
    InstallerCallbacks callbacks = interrupted.callbacks();
    callbacks.update_status = [](const std::string& text) {
        // Closed once the files are in, before the runtime is unpacked and moved into place.
        if (text.rfind("게임 파일 다운로드 중 (15/15", 0) == 0)
            throw WindowClosed{};
    };
    {
        GameInstaller installer(sources(), linux_x64);
        EXPECT_THROW(installer.install_game_version("1.20.1", game_directory, callbacks),
                     WindowClosed);
    }
    EXPECT_THAT(installed_ids(game_directory), IsEmpty());
    EXPECT_TRUE(fs::exists(game_directory / "versions/1.20.1/1.20.1.jar"));
    EXPECT_FALSE(has_partial_files(game_directory));

    Recorder resumed;
    install(resumed);
    EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1"));
    EXPECT_EQ(game.served(game.served_client_jar()), 1);
    EXPECT_EQ(game.served(game.served_library()), 1);
    EXPECT_EQ(game.served(game.served_manifest()), 2);
}

TEST_F(GameInstallerTest, AFileWithAWrongHashIsRejectedAndNothingStaysUnderItsName) {
    std::string damaged = game.library_jar();
    damaged[damaged.size() / 2] ^= 0x55; // same size, different bytes
    game.corrupt(game.served_library(), damaged);
    Recorder recorder;
    try {
        install(recorder);
        FAIL() << "a corrupted library was accepted";
    } catch (const corvane::net::NetworkError& error) {
        EXPECT_THAT(error.what(), HasSubstr("greeting-1.0.jar"));
        EXPECT_THAT(error.what(), HasSubstr("SHA-1"));
    }
    EXPECT_FALSE(fs::exists(game_directory / "libraries" / FixtureGame::library_path));
    EXPECT_FALSE(has_partial_files(game_directory));
    EXPECT_THAT(installed_ids(game_directory), IsEmpty());
}

TEST_F(GameInstallerTest, AVersionJsonNotMatchingTheManifestIsRefused) {
    game.corrupt(game.served_version_json(), game.version_bytes() + " ");
    Recorder recorder;
    EXPECT_THROW(install(recorder), corvane::net::NetworkError);
    EXPECT_FALSE(fs::exists(game_directory / "versions/1.20.1/1.20.1.json"));
}

TEST_F(GameInstallerTest, ADamagedFileIsReplaced) {
    write_file(game_directory / "versions/1.20.1/1.20.1.jar", "damaged");
    Recorder recorder;
    install(recorder);
    EXPECT_EQ(read_file(game_directory / "versions/1.20.1/1.20.1.jar"), game.client_jar());
}

TEST_F(GameInstallerTest, WithoutARuntimeForThePlatformTheSystemJavaIsUsed) {
    // The index offers nothing for Linux on ARM, like the real one.
    const HostSystem linux_arm{"linux", "arm64", "6.1.0"};
    Recorder recorder;
    install(recorder, linux_arm);
    EXPECT_FALSE(fs::exists(game_directory / "runtime/java-runtime-gamma/linux-arm64"));
    const auto command =
        build_launch_command("1.20.1", game_directory, {"A", "u", "t", {}}, linux_arm);
    EXPECT_EQ(command.front(), fs::canonical(SYSTEM_JAVA).string());
}

TEST_F(GameInstallerTest, AnUnknownVersionFailsWithAClearMessage) {
    GameInstaller installer(sources(), linux_x64);
    Recorder recorder;
    try {
        installer.install_game_version("9.9.9", game_directory, recorder.callbacks());
        FAIL() << "an unknown version was installed";
    } catch (const GameInstallError& error) {
        EXPECT_STREQ(error.what(), "버전 목록에서 9.9.9 버전을 찾을 수 없습니다.");
    }
}

TEST(HostileVersionManifest, ADeeplyNestedManifestFailsClearlyOnASmallStack) {
    // The version manifest has no hash to check it by: 100,000 levels of nesting in it.
    HttpsTestServer server;
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    server.serve("/piston-meta.mojang.com/mc/game/version_manifest_v2.json",
                 R"({"latest":{},"versions":[{"id":"1.20.1","url":)" + deep + "}]}",
                 "application/json");
    server.start();
    GameSources sources;
    sources.mirror_base = server.base_url();
    sources.transfer.client.ca_bundle = server.ca_file();
    TempDir dir;
    Recorder recorder;
    corvane::testing::run_on_small_stack([&] {
        GameInstaller installer(sources, linux_x64);
        try {
            installer.install_game_version("1.20.1", dir / "game", recorder.callbacks());
            ADD_FAILURE() << "installed from a manifest nested 100,000 deep";
        } catch (const GameInstallError& error) {
            EXPECT_NE(std::string(error.what()).find("버전 목록"), std::string::npos)
                << error.what();
        }
    });
}

class EscapingAssetTest : public GameInstallerTest {
protected:
    EscapingAssetTest() : GameInstallerTest(true) {}
};

TEST_F(EscapingAssetTest, AnAssetHashThatIsAPathIsRefused) {
    Recorder recorder;
    EXPECT_THROW(install(recorder), GameInstallError);
    EXPECT_FALSE(fs::exists("/tmp/corvane-evil"));
    EXPECT_THAT(installed_ids(game_directory), IsEmpty());
}

} // namespace

namespace {

// What a crash or a power loss can leave of a version JSON written last.
struct DamagedJson {
    std::string name;
    std::function<std::string(const std::string& good)> damage; // nullptr: the file is missing
};

std::vector<DamagedJson> damaged_jsons() {
    return {{"missing", nullptr},
            {"empty", [](const std::string&) { return std::string(); }},
            {"cut_short", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
            {"not_json", [](const std::string&) { return std::string("\0\0\0\0", 4); }}};
}

std::string damaged_json_name(const ::testing::TestParamInfo<DamagedJson>& info) {
    return info.param.name;
}

} // namespace

class DamagedVersionJson : public GameInstallerTest,
                           public ::testing::WithParamInterface<DamagedJson> {};

TEST_P(DamagedVersionJson, IsNotInstalledAndIsInstalledAgain) {
    Recorder first;
    install(first);
    const fs::path json = game_directory / "versions/1.20.1/1.20.1.json";
    if (GetParam().damage)
        write_file(json, GetParam().damage(read_file(json)));
    else
        fs::remove(json);
    EXPECT_THAT(installed_ids(game_directory), IsEmpty());

    Recorder again;
    install(again);
    EXPECT_EQ(read_file(json), game.version_bytes());
    EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1"));
    EXPECT_EQ(game.served(game.served_version_json()), 2);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedVersionJson, ::testing::ValuesIn(damaged_jsons()),
                         damaged_json_name);

TEST_F(GameInstallerTest, ADamagedRuntimeManifestGetsTheRuntimeInstalledAgain) {
    Recorder first;
    install(first);
    const fs::path manifest = runtime.parent_path() / "java-runtime-gamma.manifest.json";
    ASSERT_TRUE(fs::is_regular_file(manifest));
    write_file(manifest, read_file(manifest).substr(0, 10));
    write_file(runtime / "release", "damaged");

    Recorder again;
    install(again);
    EXPECT_EQ(read_file(runtime / "release"), "JAVA_VERSION=\"17.0.15\"\n");
    EXPECT_TRUE(nlohmann::json::accept(read_file(manifest)));
}

TEST_F(GameInstallerTest, LeftoversOfAKilledRunAreSweptButAHeldOneAndOthersFilesStay) {
    const fs::path libraries = game_directory / "libraries/corvane";
    fs::create_directories(libraries);
    // Named as this launcher names its partial files, but no process holds them.
    write_file(libraries / ".corvane-4242-1-0badf00d.part", "half");
    write_file(game_directory / "assets/.corvane-4242-2-0badf00d.part", "half");
    // Not named so: a player's files.
    write_file(libraries / ".corvane-notes.part", "mine");
    write_file(libraries / "notes.part", "mine");
    // One that another running launcher is writing.
    fs::create_directories(game_directory / "assets/objects");
    corvane::files::PartialFile held(game_directory / "assets/objects/held");

    Recorder recorder;
    install(recorder);
    EXPECT_FALSE(fs::exists(libraries / ".corvane-4242-1-0badf00d.part"));
    EXPECT_FALSE(fs::exists(game_directory / "assets/.corvane-4242-2-0badf00d.part"));
    EXPECT_EQ(read_file(libraries / ".corvane-notes.part"), "mine");
    EXPECT_EQ(read_file(libraries / "notes.part"), "mine");
    EXPECT_TRUE(fs::exists(held.path()));
}

TEST_F(GameInstallerTest, APackedRuntimeFileLeftAfterItsUnpackingIsRemoved) {
    Recorder first;
    install(first);
    // A run killed between unpacking bin/java and removing its download.
    write_file(runtime / "bin/java.lzma", "packed");

    Recorder again;
    install(again);
    EXPECT_FALSE(fs::exists(runtime / "bin/java.lzma"));
    EXPECT_EQ(read_file(runtime / "bin/java"), game.java_wrapper());
}
