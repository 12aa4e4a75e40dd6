#include "launch/launch_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <regex>

#include "content/mod_sync.h"
#include "fixture_game.h"
#include "forge_fixture.h"
#include "launch/installation_library.h"
#include "launch/sign_in.h"
#include "standin_community.h"
#include "temp_dir.h"

namespace corvane::launch {
namespace {

namespace fs = std::filesystem;
using corvane::testing::FixtureGame;
using corvane::testing::ForgeFixture;
using corvane::testing::ForgeFixtureOptions;
using corvane::testing::HttpsTestServer;
using corvane::testing::StandInCommunity;
using corvane::testing::TempDir;

const StandInCommunity::Account account{"player@corvane.kr", "비밀 번호",
                                        "5f0c3a1e9d2b4c6a8e7f1d3b5a7c9e0f", "CorvanePlayer"};
const std::string promotions_path =
    "/files.minecraftforge.net/net/minecraftforge/forge/promotions_slim.json";
const char* const download_count = "게임 파일 다운로드 중 (";
const std::string sign_in_path = "/index.php/api/yggdrasil/authserver/authenticate";
const char* const fail_marker = "patch-fails-once";

// The status line as the player reads it, in order: a count reads "(…)", bytes coming in
// "· … 받음", a text told again at once (a count that moved on) is read once, and an error by
// its first line. The server's threads may ask what has been shown.
class StatusLine : public LaunchFeedback {
public:
    void update_status(const std::string& text) override {
        const std::string read =
            std::regex_replace(std::regex_replace(text.substr(0, text.find('\n')), m_count, "(…)"),
                               m_bytes, " · … 받음");
        const std::lock_guard lock(m_mutex);
        if (m_texts.empty() || m_texts.back() != read)
            m_texts.push_back(read);
        if (read != text)
            ++m_told[read];
    }
    void update_progress(int) override {}
    void set_max_progress(int) override {}
    void set_progress_full() override {}
    std::string read_ram_choice() override { return "2 GB"; }
    void show_error(const std::string&, const std::string& text) override {
        const std::lock_guard lock(m_mutex);
        m_errors.push_back(text);
    }
    void end_launch() override {}

    std::vector<std::string> texts() const {
        const std::lock_guard lock(m_mutex);
        return m_texts;
    }
    std::vector<std::string> errors() const {
        const std::lock_guard lock(m_mutex);
        return m_errors;
    }
    // How often `read` was shown with a new count or amount.
    int times_told(const std::string& read) const {
        const std::lock_guard lock(m_mutex);
        const auto found = m_told.find(read);
        return found == m_told.end() ? 0 : found->second;
    }
    bool showed_text_starting(const std::string& start) const {
        const std::lock_guard lock(m_mutex);
        return std::any_of(m_texts.begin(), m_texts.end(),
                           [&](const std::string& text) { return text.rfind(start, 0) == 0; });
    }

private:
    const std::regex m_count{R"(\(\d+/\d+(, \d+/\d+ [KM]B)?\))"};
    const std::regex m_bytes{R"( · \d+(\.\d)? (B|KB|MB) 받음$)"};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
    std::map<std::string, int> m_told;
    std::vector<std::string> m_errors;
};

// The texts without the download's and the processors' counts, whose order with the checks
// depends on how fast files are found in place.
std::vector<std::string> without_counts(const std::vector<std::string>& texts) {
    std::vector<std::string> kept;
    for (const auto& text : texts)
        if (text.find("(…)") == std::string::npos && (kept.empty() || kept.back() != text))
            kept.push_back(text);
    return kept;
}

// One launcher against the community's servers, the game's and Forge's, all on one local
// server, pressing "게임 실행" with the player's account, as the window's launch worker does.
class LaunchStatusTest : public ::testing::Test {
protected:
    explicit LaunchStatusTest(ForgeFixtureOptions options = {}) : forge(game, options) {}

    void SetUp() override {
        community.add_mod("status-mod.jar", "mod bytes");
        community.serve(server.routes(), server.base_url());
        game.serve(server);
        forge.serve(server);
        server.routes().Get(promotions_path,
                            [](const httplib::Request&, httplib::Response& response) {
                                response.set_content(R"({"promos":{"1.20.1-latest":"99.0.1",)"
                                                     R"("1.20.1-recommended":"99.0.1"}})",
                                                     "application/json");
                            });
        server.start();
        fs::create_directories(game_dir);
        fs::create_directories(working_dir);
    }

    // A press; the command is kept instead of started.
    std::vector<std::string> press(StatusLine& line) {
        std::vector<std::string> command;
        launch_game(server.client(), {server.base_url(), server.base_url(), game_dir, working_dir},
                    &library, line, account.email, account.password,
                    [&](const std::vector<std::string>& started) { command = started; });
        return command;
    }

    // Holds that make every step of a first install show: the mappings, which Forge's
    // processors need, until the download's count is up, and an asset until `processors_done`.
    void hold_for_every_step(const StatusLine& line, std::function<bool()> processors_done) {
        server.hold_until(game.served_client_mappings(),
                          [&line] { return line.showed_text_starting(download_count); });
        const std::string hash =
            game.asset_index()["objects"].begin().value()["hash"].get<std::string>();
        server.hold_until("/resources.download.minecraft.net/" + hash.substr(0, 2) + "/" + hash,
                          std::move(processors_done));
    }

    HttpsTestServer server;
    FixtureGame game;
    ForgeFixture forge;
    StandInCommunity community{"공지", "injector bytes", account};
    TempDir dir;
    fs::path game_dir = dir / "game";
    fs::path working_dir = dir / "work";
    InstallationLibrary library{[this] {
                                    net::ClientOptions options;
                                    options.ca_bundle = server.ca_file();
                                    return options;
                                }(),
                                server.base_url()};
};

// From the press to the game: on a first install Forge's text is up before any of Forge's work
// and only the download's count follows it; the counts of Forge's processors appear once they
// run; each install is told done after its announcement, and Forge, installed with the game, is
// not announced again. The next press installs nothing.
TEST_F(LaunchStatusTest, AFirstInstallAndTheNextLaunchReadInOrder) {
    StatusLine first;
    const fs::path patched = game_dir / ForgeFixture::patched_path;
    hold_for_every_step(first, [patched] { return fs::exists(patched); });
    const auto command = press(first);
    EXPECT_EQ(first.errors(), std::vector<std::string>{});
    EXPECT_FALSE(command.empty());
    EXPECT_EQ(first.texts(), (std::vector<std::string>{
                                 "Authlib Injector 구성 요소 다운로드 중...",
                                 "인증서버와 통신중...",
                                 "최신 버전 정보 확인 중...",
                                 "마인크래프트 순정 1.20.1 버전을 다운로드 중...",
                                 "Forge 99.0.1 버전을 설치 중... (시간이 다소 소요될 수 있습니다)",
                                 "게임 파일 다운로드 중 (…)",
                                 "게임 파일 다운로드 중 (…) · Forge 설치 작업 실행 중 (…)",
                                 "Forge 설치 작업 실행 중 (…)",
                                 "네이티브 라이브러리 압축 해제 중...",
                                 "Forge 설치 작업 실행 중 (…)",
                                 "1.20.1 설치 완료",
                                 "게임 파일 다운로드 중 (…)",
                                 "네이티브 라이브러리 압축 해제 중...",
                                 "1.20.1-forge-99.0.1 설치 완료",
                                 "원격 서버 모드 파일 동기화 체크 중...",
                                 "신규 필수 모드 다운로드 중: status-mod.jar",
                                 "JVM 최적화 파라미터 바인딩 및 런타임 조율 중...",
                                 "반갑습니다, CorvanePlayer님!",
                             }));

    StatusLine next;
    EXPECT_FALSE(press(next).empty());
    EXPECT_EQ(next.errors(), std::vector<std::string>{});
    EXPECT_EQ(next.texts(), (std::vector<std::string>{
                                "인증서버와 통신중...",
                                "최신 버전 정보 확인 중...",
                                "원격 서버 모드 파일 동기화 체크 중...",
                                "JVM 최적화 파라미터 바인딩 및 런타임 조율 중...",
                                "반갑습니다, CorvanePlayer님!",
                            }));
}

// On a slow line every fetch that lasts shows its bytes coming in after the step's text: the
// injector, the game version's JSON, Forge's installer (fetched beside it, told while the
// installation waits for it) and a mod. Nothing else changes in what the player reads.
TEST_F(LaunchStatusTest, OnASlowLineEveryLongFetchShowsItsBytes) {
    const std::chrono::seconds slow(3);
    server.trickle(injector_path_on_server, slow);
    server.trickle(game.served_version_json(), slow);
    // Longer than the game's metadata, so that the installation waits for it.
    server.trickle(forge.served_installer(), 2 * slow);
    server.trickle("/mods/status-mod.jar", slow);
    StatusLine line;
    EXPECT_FALSE(press(line).empty());
    EXPECT_EQ(line.errors(), std::vector<std::string>{});
    const std::string injector = "Authlib Injector 구성 요소 다운로드 중...";
    const std::string forge_text =
        "Forge 99.0.1 버전을 설치 중... (시간이 다소 소요될 수 있습니다)";
    const std::string mod = "신규 필수 모드 다운로드 중: status-mod.jar";
    EXPECT_EQ(without_counts(line.texts()), (std::vector<std::string>{
                                                injector,
                                                injector + " · … 받음",
                                                "인증서버와 통신중...",
                                                "최신 버전 정보 확인 중...",
                                                "마인크래프트 순정 1.20.1 버전을 다운로드 중...",
                                                forge_text,
                                                forge_text + " · … 받음",
                                                "네이티브 라이브러리 압축 해제 중...",
                                                "1.20.1 설치 완료",
                                                "네이티브 라이브러리 압축 해제 중...",
                                                "1.20.1-forge-99.0.1 설치 완료",
                                                "원격 서버 모드 파일 동기화 체크 중...",
                                                mod,
                                                mod + " · … 받음",
                                                "JVM 최적화 파라미터 바인딩 및 런타임 조율 중...",
                                                "반갑습니다, CorvanePlayer님!",
                                            }));
    // The amounts move while the bytes come in, not once at the end; under Forge's text both
    // the game's JSON and the installer tell theirs.
    EXPECT_GE(line.times_told(injector + " · … 받음"), 2);
    EXPECT_GE(line.times_told(forge_text + " · … 받음"), 4);
    EXPECT_GE(line.times_told(mod + " · … 받음"), 2);
}

// Where a request came from: one port is one connection.
int client_port_of(const HttpsTestServer& server, const std::string& path) {
    for (const auto& request : server.requests())
        if (request.path == path)
            return request.client_port;
    return -1;
}

// While the player signs in, the game version's JSON and asset index, Forge's installer and the
// mod list come in side by side, the installer on the Forge lookup's connection and the game's
// files on one of their own: the server answers the sign-in only once all have been asked for,
// and the installation and the mod check ask for none of them again.
TEST_F(LaunchStatusTest, WhileThePlayerSignsInTheGameJsonAndForgesInstallerComeIn) {
    const std::string mod_list(content::mod_list_path);
    const auto asked_meanwhile = server.hold_until(sign_in_path, [this, mod_list] {
        return server.request_count(game.served_asset_index()) > 0 &&
               server.request_count(forge.served_installer()) > 0 &&
               server.request_count(mod_list) > 0;
    });
    StatusLine line;
    EXPECT_FALSE(press(line).empty());
    EXPECT_EQ(line.errors(), std::vector<std::string>{});
    EXPECT_TRUE(*asked_meanwhile);
    for (const auto& path :
         {game.served_manifest(), game.served_version_json(), game.served_asset_index(),
          forge.served_installer_sha1(), forge.served_installer(), mod_list})
        EXPECT_EQ(server.request_count(path), 1) << path;
    const int lookup_port = client_port_of(server, promotions_path);
    EXPECT_NE(client_port_of(server, game.served_version_json()), lookup_port);
    EXPECT_EQ(client_port_of(server, forge.served_installer()), lookup_port);
}

// An installation already waiting when the game version's JSON comes in asks for the asset
// index itself, beside its other files (the game's jar among them), instead of waiting a round
// trip for the index to come in alone ahead of them; the index is still asked for once.
TEST_F(LaunchStatusTest, AnInstallationWaitingForTheJsonAsksForTheAssetIndexBesideItsFiles) {
    StatusLine line;
    const auto json_after_wait = server.hold_until(game.served_version_json(), [&line] {
        return line.showed_text_starting("Forge 99.0.1 버전을 설치 중...");
    });
    const auto index_beside =
        server.hold_until_requested(game.served_asset_index(), game.served_client_jar());
    EXPECT_FALSE(press(line).empty());
    EXPECT_EQ(line.errors(), std::vector<std::string>{});
    EXPECT_TRUE(*json_after_wait);
    EXPECT_TRUE(*index_beside);
    EXPECT_EQ(server.request_count(game.served_asset_index()), 1);
    EXPECT_EQ(server.request_count(game.served_version_json()), 1);
}

// A refused sign-in stops what was being fetched ahead before the launch ends: the installer,
// coming in slowly, is neither waited for nor left half-written.
TEST_F(LaunchStatusTest, ARefusedSignInStopsTheFetchesAhead) {
    server.trickle(forge.served_installer(), std::chrono::seconds(20));
    const auto asked_meanwhile =
        server.hold_until_requested(sign_in_path, forge.served_installer());
    StatusLine line;
    launch_game(server.client(), {server.base_url(), server.base_url(), game_dir, working_dir},
                &library, line, account.email, "틀린 비밀번호",
                [](const std::vector<std::string>&) { ADD_FAILURE() << "a game was started"; });
    EXPECT_TRUE(*asked_meanwhile);
    ASSERT_EQ(line.errors().size(), 1u);
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(game_dir))
        if (entry.is_regular_file())
            left.push_back(entry.path().filename().string());
    // The game's JSON, fetched into memory, is all the fetches brought.
    EXPECT_EQ(left, std::vector<std::string>{});
}

class ForgeFailsOnFirstInstall : public LaunchStatusTest {
protected:
    ForgeFailsOnFirstInstall()
        : LaunchStatusTest([] {
              ForgeFixtureOptions options;
              options.patcher_exit_code = 5;
              options.patcher_fail_marker = std::string("{ROOT}/") + fail_marker;
              return options;
          }()) {}
};

// A Forge processor that fails on the first install leaves the game version installed: the
// next launch neither announces nor checks the game version again but repairs Forge.
TEST_F(ForgeFailsOnFirstInstall, TheNextLaunchInstallsForgeAlone) {
    corvane::testing::write_file(game_dir / fail_marker, "");
    StatusLine first;
    const fs::path marker = game_dir / fail_marker;
    const fs::path patched = game_dir / ForgeFixture::patched_path;
    hold_for_every_step(first,
                        [marker, patched] { return !fs::exists(marker) && !fs::exists(patched); });
    EXPECT_TRUE(press(first).empty());
    ASSERT_EQ(first.errors().size(), 1u);
    EXPECT_EQ(first.texts(), (std::vector<std::string>{
                                 "Authlib Injector 구성 요소 다운로드 중...",
                                 "인증서버와 통신중...",
                                 "최신 버전 정보 확인 중...",
                                 "마인크래프트 순정 1.20.1 버전을 다운로드 중...",
                                 "Forge 99.0.1 버전을 설치 중... (시간이 다소 소요될 수 있습니다)",
                                 "게임 파일 다운로드 중 (…)",
                                 "게임 파일 다운로드 중 (…) · Forge 설치 작업 실행 중 (…)",
                                 "Forge 설치 작업 실행 중 (…)",
                                 "네이티브 라이브러리 압축 해제 중...",
                                 "Forge 설치 작업 실행 중 (…)",
                                 "1.20.1 설치 완료",
                                 "클라이언트 구동 중 치명적 오류: Forge 설치 작업이 실패했습니다: "
                                 "corvane.fixture.forge:binarypatcher:1.0 (종료 코드 5)",
                             }));
    EXPECT_FALSE(fs::exists(game_dir / "versions" / ForgeFixture::version_id));
    EXPECT_FALSE(fs::exists(patched));

    const int manifests = server.request_count(game.served_manifest());
    const int client_jars = server.request_count(game.served_client_jar());
    StatusLine next;
    EXPECT_FALSE(press(next).empty());
    EXPECT_EQ(next.errors(), std::vector<std::string>{});
    EXPECT_EQ(without_counts(next.texts()),
              (std::vector<std::string>{
                  "인증서버와 통신중...",
                  "최신 버전 정보 확인 중...",
                  "Forge 99.0.1 버전을 설치 중... (시간이 다소 소요될 수 있습니다)",
                  "네이티브 라이브러리 압축 해제 중...",
                  "1.20.1-forge-99.0.1 설치 완료",
                  "원격 서버 모드 파일 동기화 체크 중...",
                  "신규 필수 모드 다운로드 중: status-mod.jar",
                  "JVM 최적화 파라미터 바인딩 및 런타임 조율 중...",
                  "반갑습니다, CorvanePlayer님!",
              }));
    EXPECT_EQ(server.request_count(game.served_manifest()), manifests);
    EXPECT_EQ(server.request_count(game.served_client_jar()), client_jars);
    EXPECT_EQ(corvane::testing::read_file(game_dir / "versions" / ForgeFixture::version_id /
                                          (std::string(ForgeFixture::version_id) + ".json")),
              forge.version_bytes());
}

} // namespace
} // namespace corvane::launch
