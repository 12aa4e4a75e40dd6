#include "launch/game_start.h"
#include "launch/launch_game.h"
#include "launch/launch_task.h"
#include "net/parallel_downloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <thread>

#include "https_test_server.h"
#include "recording_feedback.h"
#include "temp_dir.h"

namespace corvane::launch {
namespace {

using corvane::testing::RecordingFeedback;
using corvane::testing::TempDir;

TEST(FindForgeId, TakesTheFirstIdWithForgeInAnyCaseAndTheGameVersion) {
    struct Case {
        std::vector<std::string> ids;
        std::optional<std::string> expected;
    };
    // Both conditions are plain substring matches: 1.20.10-forge-50 is taken for 1.20.1 because it
    // begins with it, and myforgery counts as Forge. When several ids fit, the earliest in the
    // given list wins, so the order of the list matters.
    const Case cases[] = {
        {{"1.20.1", "1.20.1-forge-47.4.10"}, "1.20.1-forge-47.4.10"},
        {{"1.20.1-Forge_47"}, "1.20.1-Forge_47"},
        {{"FORGE-1.20.1"}, "FORGE-1.20.1"},
        {{"1.20.10-forge-50"}, "1.20.10-forge-50"},
        {{"myforgery-1.20.1"}, "myforgery-1.20.1"},
        {{"a-forge-1.20.1", "b-forge-1.20.1"}, "a-forge-1.20.1"},
        {{"1.20.1", "1.19.2-forge-43"}, std::nullopt},
        {{"1.20.1-fabric"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_forge_id(c.ids), c.expected) << ::testing::PrintToString(c.ids);
}

TEST(HeapSizeWord, TakesTheFirstWordOrFour) {
    // The word is not checked to be a number: "abc GB" gives "abc". The row with escapes is split
    // into two literals because a hex escape takes in the hex digits that follow, so a 6 written
    // right after it would become part of it.
    const std::pair<std::string, std::string> cases[] = {
        {"12 GB", "12"},
        {"2 GB", "2"},
        {"", "4"},
        {"  ", "4"},
        {"abc GB", "abc"},
        {"  8\tGB", "8"},
        {"3 GB", "3"},
        {"\xE3\x80\x80"
         "6 GB",
         "6"},
        {"16", "16"},
    };
    for (const auto& [choice, word] : cases)
        EXPECT_EQ(heap_size_word(choice), word) << "[" << choice << "]";
}

TEST(GameJvmArguments, HeapAgentAndMacOnlyFirstThread) {
    const std::filesystem::path injector = "/home/a b/authlib-injector.jar";
    const std::string api = "https://auth.example/index.php/api/yggdrasil";
    // The space in the path needs no quotes, since each argument is its own list element. The
    // chosen 12 goes into -Xmx alone; -Xms is 2G.
    const std::vector<std::string> common{
        "-Xmx12G", "-Xms2G",
        "-javaagent:/home/a b/authlib-injector.jar=https://auth.example/index.php/api/yggdrasil"};
    EXPECT_EQ(game_jvm_arguments("12", injector, api, platform::SystemKind::other), common);
    EXPECT_EQ(game_jvm_arguments("12", injector, api, platform::SystemKind::windows), common);
    auto mac = common;
    mac.push_back("-XstartOnFirstThread");
    EXPECT_EQ(game_jvm_arguments("12", injector, api, platform::SystemKind::macos), mac);
}

TEST(WindowsCommandLine, QuotesSoThatEachElementArrivesWhole) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"java.exe", "-Xmx4G"}, "java.exe -Xmx4G"},
        {{"C:\\Program Files\\java.exe"}, "\"C:\\Program Files\\java.exe\""},
        {{"a", ""}, "a \"\""},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"C:\\dir with space\\"}, "\"C:\\dir with space\\\\\""},
        {{"C:\\no\\space\\"}, "C:\\no\\space\\"},
        {{"a\\\\\"b c"}, "\"a\\\\\\\\\\\"b c\""},
        {{"-javaagent:C:\\Users\\홍 길동\\authlib-injector.jar=https://x"},
         "\"-javaagent:C:\\Users\\홍 길동\\authlib-injector.jar=https://x\""},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(windows_command_line(arguments), expected);
}

TEST(StartGameProcess, ReportsAProgramThatCannotStart) {
    EXPECT_THROW(start_game_process({"/nonexistent/java", "-version"}), std::runtime_error);
    EXPECT_THROW(start_game_process({}), std::runtime_error);
}

// A stand-in for the installation library that lays version folders on disk as it installs.
class FolderLibrary : public GameLibrary {
public:
    explicit FolderLibrary(std::filesystem::path dir) : m_dir(std::move(dir)) {}

    // What forge_lookup answers; nullopt plays a game version for which no Forge is found.
    std::optional<std::string> lookup = "47.4.10";
    // The folder that an install of Forge creates. Empty makes that install end normally without
    // creating one.
    std::string forge_id = "1.20.1-forge-47.4.10";
    // Lookups, installs and command builds in order. Listing the installed ids is left out, so
    // tests do not depend on how often that happens.
    std::vector<std::string> calls;
    LaunchOptions options_seen;
    // Listed although no folder of that name exists.
    std::vector<std::string> listed_without_folder;
    // The game version's install lays Forge over it in the same go, as the real library does.
    bool game_install_brings_forge = false;

    void add_version(const std::string& id) {
        corvane::testing::write_file(m_dir / "versions" / id / (id + ".json"), "{}");
    }

    // Run by each lookup, on the thread that asks, with the lookup's stop; may throw.
    std::function<void(const std::stop_token&)> on_lookup;

    std::optional<std::string> forge_lookup(const std::string& version,
                                            std::stop_token stop) override {
        // Noted before on_lookup runs, so a lookup that throws still shows up in calls.
        calls.push_back("lookup " + version);
        if (on_lookup)
            on_lookup(stop);
        return lookup;
    }
    std::vector<std::string> installed_version_ids(const std::filesystem::path& dir) override {
        std::vector<std::string> ids;
        // directory_iterator throws on a missing folder, and a fresh directory has no versions
        // folder yet.
        if (std::filesystem::exists(dir / "versions"))
            for (const auto& entry : std::filesystem::directory_iterator(dir / "versions"))
                ids.push_back(entry.path().filename().string());
        ids.insert(ids.end(), listed_without_folder.begin(), listed_without_folder.end());
        // Byte order puts capitals first, so 1.20.1-Forge-old comes before 1.20.1-forge-47.4.10
        // and is the one find_forge_id takes when both are listed.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    void install_game_version(const std::string& version, const std::filesystem::path&,
                              const InstallerCallbacks& callbacks) override {
        calls.push_back("install " + version);
        // These two calls are the source of max:2 and progress:2 in the expected events; the Forge
        // install reports no progress.
        callbacks.set_max_progress(2);
        callbacks.update_progress(2);
        add_version(version);
        if (game_install_brings_forge)
            add_version(forge_id);
    }
    void install_forge_version(const std::string& version, const std::filesystem::path&,
                               const InstallerCallbacks&) override {
        calls.push_back("forge " + version);
        if (!forge_id.empty())
            add_version(forge_id);
    }
    std::vector<std::string> build_launch_command(const std::string& id,
                                                  const std::filesystem::path&,
                                                  const LaunchOptions& options) override {
        calls.push_back("command " + id);
        options_seen = options;
        return {"java", id};
    }

private:
    std::filesystem::path m_dir;
};

class GameStepsTest : public ::testing::Test {
protected:
    // Declared before library, which takes its path during construction.
    TempDir dir;
    FolderLibrary library{dir.path()};
    RecordingFeedback feedback;
    std::vector<std::string> started;
    int mod_syncs = 0;

    // Runs the steps with a ready sign-in. Syncing mods is just counted and starting the game just
    // stores the command, so no process is started and a test can call this more than once on the
    // same state.
    void run() {
        GameStepsContext context{
            library,
            feedback,
            dir.path(),
            "https://auth.example",
            [&](const std::filesystem::path&) { ++mod_syncs; },
            [&](const std::vector<std::string>& command) { started = command; },
            platform::SystemKind::other};
        run_game_steps(context, SignInResult{"tok", "id-1", "스티브"}, "/w/authlib-injector.jar");
    }
};

TEST_F(GameStepsTest, EmptyDirectoryInstallsVanillaThenForgeThenStarts) {
    feedback.ram_choice = "12 GB";
    run();
    EXPECT_EQ(library.calls,
              (std::vector<std::string>{"lookup 1.20.1", "install 1.20.1", "forge 47.4.10",
                                        "command 1.20.1-forge-47.4.10"}));
    EXPECT_EQ(feedback.events,
              (std::vector<std::string>{
                  "status:최신 버전 정보 확인 중...",
                  "status:마인크래프트 순정 1.20.1 버전을 다운로드 중...", "max:2", "progress:2",
                  "status:Forge 47.4.10 버전을 설치 중... (시간이 다소 소요될 수 있습니다)",
                  "status:JVM 최적화 파라미터 바인딩 및 런타임 조율 중...",
                  "status:반갑습니다, 스티브님!", "full"}));
    EXPECT_EQ(mod_syncs, 1);
    EXPECT_EQ(started, (std::vector<std::string>{"java", "1.20.1-forge-47.4.10"}));
    EXPECT_EQ(library.options_seen.username, "스티브");
    EXPECT_EQ(library.options_seen.uuid, "id-1");
    EXPECT_EQ(library.options_seen.token, "tok");
    EXPECT_EQ(library.options_seen.jvm_arguments.front(), "-Xmx12G");
}

TEST_F(GameStepsTest, InstalledForgeSkipsInstallationButNotTheLookup) {
    library.add_version("1.20.1");
    library.add_version("1.20.1-forge-47.4.10");
    run();
    EXPECT_EQ(library.calls,
              (std::vector<std::string>{"lookup 1.20.1", "command 1.20.1-forge-47.4.10"}));

    // The lookup counts even with Forge on disk: without an answer the second run fails, although
    // the first one launched from the same folders.
    library.lookup = std::nullopt;
    feedback.events.clear();
    // The inner catch checks the message and throws on, so that EXPECT_THROW still sees the
    // exception's type.
    EXPECT_THROW(
        {
            try {
                run();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "1.20.1에 해당하는 Forge 버전을 찾을 수 없습니다.");
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(GameStepsTest, VanillaPresentInstallsOnlyForge) {
    library.add_version("1.20.1");
    run();
    EXPECT_EQ(library.calls, (std::vector<std::string>{"lookup 1.20.1", "forge 47.4.10",
                                                       "command 1.20.1-forge-47.4.10"}));
    for (const auto& status : feedback.statuses)
        EXPECT_EQ(status.find("순정"), std::string::npos);
}

TEST_F(GameStepsTest, AListedForgeIdWithoutItsFolderTakesTheInstallBranch) {
    library.add_version("1.20.1");
    // A listed id counts as installed only if its folder exists, so Forge is installed anyway.
    // Afterwards the listing holds both ids and the first match is used although it still has no
    // folder, which is why the command names 1.20.1-Forge-old.
    library.listed_without_folder = {"1.20.1-Forge-old"};
    library.forge_id = "1.20.1-forge-47.4.10";
    run();
    EXPECT_EQ(library.calls, (std::vector<std::string>{"lookup 1.20.1", "forge 47.4.10",
                                                       "command 1.20.1-Forge-old"}));
}

struct BroughtAlongCase {
    const char* name;
    std::vector<std::string> listed_without_folder;
    std::vector<std::string> calls;
    std::vector<std::string> statuses;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const BroughtAlongCase& row, std::ostream* out) {
    *out << row.name;
}

// WithParamInterface, not TestWithParam: GameStepsTest already derives from ::testing::Test, and a
// second such base would be ambiguous.
class ForgeBroughtAlong : public GameStepsTest,
                          public ::testing::WithParamInterface<BroughtAlongCase> {};

// A game install that brought Forge along is followed by no Forge text and no Forge install: it
// would announce an install that already happened. A matching id listed first without its
// folder still gets both.
TEST_P(ForgeBroughtAlong, IsNotAnnouncedOrInstalledAgain) {
    library.game_install_brings_forge = true;
    library.listed_without_folder = GetParam().listed_without_folder;
    run();
    EXPECT_EQ(library.calls, GetParam().calls);
    EXPECT_EQ(feedback.statuses, GetParam().statuses);
    EXPECT_EQ(started.size(), 2u);
}

// In the second row the game install did create a Forge folder, but the id without a folder sorts
// ahead and is the match that gets checked, so the Forge text and install still follow.
INSTANTIATE_TEST_SUITE_P(
    Table, ForgeBroughtAlong,
    ::testing::Values(
        BroughtAlongCase{
            "ItsFolderIsThere",
            {},
            {"lookup 1.20.1", "install 1.20.1", "command 1.20.1-forge-47.4.10"},
            {"최신 버전 정보 확인 중...", "마인크래프트 순정 1.20.1 버전을 다운로드 중...",
             "JVM 최적화 파라미터 바인딩 및 런타임 조율 중...", "반갑습니다, 스티브님!"}},
        BroughtAlongCase{
            "AnIdWithoutAFolderIsListedFirst",
            {"1.20.1-Forge-old"},
            {"lookup 1.20.1", "install 1.20.1", "forge 47.4.10", "command 1.20.1-Forge-old"},
            {"최신 버전 정보 확인 중...", "마인크래프트 순정 1.20.1 버전을 다운로드 중...",
             "Forge 47.4.10 버전을 설치 중... (시간이 다소 소요될 수 있습니다)",
             "JVM 최적화 파라미터 바인딩 및 런타임 조율 중...", "반갑습니다, 스티브님!"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameStepsTest, ForgeIdNotFoundAfterInstallFails) {
    // The Forge install now leaves no folder behind, so the search after it comes up empty, before
    // mods are synced or anything is started.
    library.forge_id = "";
    try {
        run();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Forge 설치 로직이 완료되었으나, 해당 버전을 찾을 수 없습니다.");
    }
    EXPECT_EQ(mod_syncs, 0);
    EXPECT_TRUE(started.empty());
}

TEST_F(GameStepsTest, AFailedStartKeepsTheWelcomeAndTheFullBar) {
    library.add_version("1.20.1");
    library.add_version("1.20.1-forge-47.4.10");
    // Built by hand, not by run(), because the start has to throw and the system has to be macos.
    GameStepsContext context{
        library,
        feedback,
        dir.path(),
        "https://auth.example",
        [](const std::filesystem::path&) {},
        [](const std::vector<std::string>&) { throw std::runtime_error("시작 실패"); },
        platform::SystemKind::macos};
    EXPECT_THROW(run_game_steps(context, SignInResult{"t", "u", "n"}, "/i.jar"),
                 std::runtime_error);
    // The bar is filled before the start is tried, and the failure adds no event at this level.
    EXPECT_EQ(feedback.events.back(), "full");
    EXPECT_EQ(library.options_seen.jvm_arguments.back(), "-XstartOnFirstThread");
}

// The Forge lookup begun with the launch goes on beside the sign-in: the server answers the
// sign-in only once the lookup has been asked (ten seconds at most), and the game steps take
// that answer instead of asking again. Its failure counts only once the sign-in has succeeded.
class LookupBesideSignInTest : public GameStepsTest {
protected:
    corvane::testing::HttpsTestServer server;
    std::promise<void> looked_up;
    std::atomic<bool> lookup_before_answer{false};

    void SetUp() override {
        // With the injector and both versions in place there is nothing to install, so calls can
        // hold just the lookup and the command.
        corvane::testing::write_file(dir / "authlib-injector.jar", "present");
        library.add_version("1.20.1");
        library.add_version("1.20.1-forge-47.4.10");
        // A promise gives out its future once, so it is taken here and shared: the handler has to
        // be copyable, and a second launch asks it again. Once looked_up is set it stays ready,
        // and later sign-ins are answered without a wait.
        server.routes().Post(
            "/index.php/api/yggdrasil/authserver/authenticate",
            [this, asked = looked_up.get_future().share()](const httplib::Request& request,
                                                           httplib::Response& response) {
                // Waits in the server's thread, so a launch that looks Forge up only after the
                // sign-in makes this time out and leaves the flag false.
                lookup_before_answer =
                    asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
                if (request.body.find(R"("password":"right")") == std::string::npos) {
                    response.status = 403;
                    response.set_content(R"({"errorMessage":"틀린 비밀번호"})", "application/json");
                    return;
                }
                response.set_content(
                    R"({"accessToken":"tok","clientToken":"c","selectedProfile":)"
                    R"({"id":"0f1e2d3c4b5a69788796a5b4c3d2e1f0","name":"스티브"}})",
                    "application/json");
            });
        server.start();
    }

    void launch(const std::string& password) {
        ForgeLookupAhead ahead(library, game_version_number, dir.path());
        const auto client = server.client();
        run_launch(client, {server.base_url(), server.base_url(), dir.path(), dir.path()}, feedback,
                   "player", password,
                   [&](const SignInResult& sign_in, const std::filesystem::path& injector) {
                       GameStepsContext context{
                           library,
                           feedback,
                           dir.path(),
                           server.base_url(),
                           [&](const std::filesystem::path&) { ++mod_syncs; },
                           [&](const std::vector<std::string>& command) { started = command; },
                           platform::SystemKind::other};
                       context.forge_lookup_ahead = &ahead;
                       run_game_steps(context, sign_in, injector);
                   });
    }
};

TEST_F(LookupBesideSignInTest, TheAnswerComesInWhileTheSignInIsAskedAndIsUsedOnce) {
    library.on_lookup = [this](const std::stop_token&) { looked_up.set_value(); };
    launch("right");
    EXPECT_TRUE(lookup_before_answer);
    EXPECT_EQ(library.calls,
              (std::vector<std::string>{"lookup 1.20.1", "command 1.20.1-forge-47.4.10"}));
    EXPECT_EQ(started, (std::vector<std::string>{"java", "1.20.1-forge-47.4.10"}));
    EXPECT_EQ(feedback.events.back(), "end");
}

TEST_F(LookupBesideSignInTest, ItsFailureIsToldOnlyAfterASuccessfulSignIn) {
    library.on_lookup = [this](const std::stop_token&) {
        // Set before the throw: the handler waits for it, and the exception would skip it.
        looked_up.set_value();
        throw std::runtime_error("Forge 목록을 받지 못했습니다");
    };
    launch("wrong");
    EXPECT_TRUE(lookup_before_answer);
    EXPECT_EQ(feedback.events,
              (std::vector<std::string>{"status:인증서버와 통신중...",
                                        "status:클라이언트 구동 중 치명적 오류: 틀린 비밀번호",
                                        "error:구동 프로세스 에러|틀린 비밀번호", "end"}));

    // Signed in, the same failure ends the launch with its own message.
    feedback.events.clear();
    library.calls.clear();
    // This hook leaves looked_up alone, since setting a promise twice throws future_error; it is
    // still ready from the first launch.
    library.on_lookup = [](const std::stop_token&) {
        throw std::runtime_error("Forge 목록을 받지 못했습니다");
    };
    launch("right");
    EXPECT_EQ(library.calls, std::vector<std::string>{"lookup 1.20.1"});
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(feedback.events.at(feedback.events.size() - 2),
              "error:구동 프로세스 에러|Forge 목록을 받지 못했습니다");
}

TEST_F(LookupBesideSignInTest, AFailedSignInStopsTheLookupBeforeTheButtonTakesANewPress) {
    // A lookup on a line that never answers: it ends only when it is stopped (or after 30 s).
    std::atomic<bool> lookup_running{false};
    std::atomic<bool> stopped{false};
    library.on_lookup = [&](const std::stop_token& stop) {
        lookup_running = true;
        // Set after lookup_running, so the refusal is sent with the lookup already marked as
        // running. Otherwise a flag that was not yet raised could pass for a lookup that had
        // ended.
        looked_up.set_value();
        // The limit keeps a launch that does not ask for a stop from hanging the test; stopped
        // then stays false.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stopped = stop.stop_requested();
        lookup_running = false;
        throw net::DownloadStopped("다운로드가 중단되었습니다.");
    };
    // Reads the flag at the moment end_launch is called. Reading it after launch_game has returned
    // would not tell whether the lookup ended before or after that moment.
    struct EndWatchingFeedback : corvane::testing::RecordingFeedback {
        const std::atomic<bool>* lookup_running = nullptr;
        // Starts true, so the check also fails if end_launch is not called.
        bool lookup_running_at_end = true;
        void end_launch() override {
            lookup_running_at_end = lookup_running->load();
            RecordingFeedback::end_launch();
        }
    } watching;
    watching.lookup_running = &lookup_running;

    const auto client = server.client();
    // launch_game gets the library itself, so beginning and stopping the lookup is its own work
    // here; the test builds no ForgeLookupAhead.
    launch_game(client, {server.base_url(), server.base_url(), dir.path(), dir.path()}, &library,
                watching, "player", "wrong",
                [](const std::vector<std::string>&) { ADD_FAILURE() << "started"; });
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(watching.lookup_running_at_end);
    // The player sees the sign-in's refusal, never the stopped lookup.
    EXPECT_EQ(watching.events,
              (std::vector<std::string>{"status:인증서버와 통신중...",
                                        "status:클라이언트 구동 중 치명적 오류: 틀린 비밀번호",
                                        "error:구동 프로세스 에러|틀린 비밀번호", "end"}));
}

} // namespace
} // namespace corvane::launch
