#include "launcher_app_fixture.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "fixture_game.h"
#include "forge_fixture.h"
#include "launch/installation_library.h"
#include "standin_community.h"

namespace corvane::app {
namespace {

using corvane::testing::FixtureGame;
using corvane::testing::ForgeFixture;
using corvane::testing::StandInCommunity;

const std::string promotions_path =
    "/files.minecraftforge.net/net/minecraftforge/forge/promotions_slim.json";

// The whole launch, from the button to the started game: the local server plays the file
// server, the authentication server and the game mirror; the game is the fixture Forge, which
// reports what it was started with.
class EndToEndTest : public LauncherAppTest {
protected:
    FixtureGame game;
    ForgeFixture forge{game};
    StandInCommunity community{
        "엔드투엔드 공지",
        corvane::testing::read_file(STANDIN_AGENT_JAR),
        {"player@corvane.kr", "비밀 번호", "5f0c3a1e9d2b4c6a8e7f1d3b5a7c9e0f", "CorvanePlayer"}};
    std::string promotions =
        R"({"promos":{"1.20.1-latest":"99.0.1","1.20.1-recommended":"99.0.1"}})";
    QStringList statuses;
    QStringList box_texts;
    QTimer box_closer;

    void SetUp() override {
        community.add_mod("demo%20mod.jar", "demo mod bytes");
        community.add_mod("%EB%8D%B0%EB%AA%A8-%EB%AA%A8%EB%93%9C.jar", "korean mod bytes");
        community.serve(m_server.routes(), m_server.base_url());
        game.serve(m_server);
        forge.serve(m_server);
        m_server.routes().Get(promotions_path,
                              [this](const httplib::Request&, httplib::Response& response) {
                                  response.set_content(promotions, "application/json");
                              });
        net::ClientOptions options;
        options.ca_bundle = m_server.ca_file();
        m_game_library =
            std::make_shared<launch::InstallationLibrary>(options, m_server.base_url());

        box_closer.setInterval(20);
        QObject::connect(&box_closer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box_texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        box_closer.start();
    }

    LauncherApp& start_and_watch() {
        LauncherApp& window = start();
        QObject::connect(&window, &LauncherApp::status_changed,
                         [this](const QString& text) { statuses << text; });
        return window;
    }

    void press_and_wait(LauncherApp& window) {
        window.btn_launch->click();
        for (int i = 0; i < 18000 && (window.is_launching || !window.btn_launch->isEnabled());
             ++i) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(window.is_launching) << "the launch never ended";
    }

    // The stand-in game's report, once the started process has written it.
    std::multimap<std::string, std::string> wait_for_report() {
        const auto report = minecraft_dir() / "forge-received.txt";
        for (int i = 0; i < 6000 && !std::filesystem::exists(report); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::multimap<std::string, std::string> lines;
        if (!std::filesystem::exists(report))
            return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the write finish
        std::istringstream text(corvane::testing::read_file(report));
        for (std::string line; std::getline(text, line);) {
            const auto tab = line.find('\t');
            lines.emplace(line.substr(0, tab),
                          tab == std::string::npos ? "" : line.substr(tab + 1));
        }
        return lines;
    }

    static std::string argument_after(const std::multimap<std::string, std::string>& report,
                                      const std::string& name) {
        std::vector<std::string> arguments;
        for (auto [it, end] = report.equal_range("arg"); it != end; ++it)
            arguments.push_back(it->second);
        const auto found = std::find(arguments.begin(), arguments.end(), name);
        return found != arguments.end() && found + 1 != arguments.end() ? *(found + 1) : "";
    }

    static bool holds_in_order(const QStringList& seen, const QStringList& expected) {
        qsizetype at = 0;
        for (const QString& text : seen)
            if (at < expected.size() && text == expected[at])
                ++at;
        return at == expected.size();
    }
};

TEST_F(EndToEndTest,
       APressInstallsEverythingSignsInAndStartsTheGameThenTheNextPressInstallsNothing) {
    LauncherApp& window = start_and_watch();
    window.ram_option->menu()->actions().at(0)->trigger(); // "2 GB"
    window.entry_email->setText("player@corvane.kr");
    window.entry_pw->setText("비밀 번호");
    press_and_wait(window);
    ASSERT_TRUE(box_texts.isEmpty()) << box_texts.join("\n").toStdString();

    EXPECT_TRUE(holds_in_order(
        statuses,
        {"Authlib Injector 구성 요소 다운로드 중...", "인증서버와 통신중...",
         "최신 버전 정보 확인 중...", "마인크래프트 순정 1.20.1 버전을 다운로드 중...",
         "Forge 99.0.1 버전을 설치 중... (시간이 다소 소요될 수 있습니다)",
         "원격 서버 모드 파일 동기화 체크 중...", "JVM 최적화 파라미터 바인딩 및 런타임 조율 중...",
         "반갑습니다, CorvanePlayer님!"}))
        << statuses.join("\n").toStdString();
    EXPECT_TRUE(statuses.contains("신규 필수 모드 다운로드 중: demo mod.jar"));
    EXPECT_TRUE(statuses.contains("신규 필수 모드 다운로드 중: 데모-모드.jar"));
    EXPECT_EQ(window.status_var(), "반갑습니다, CorvanePlayer님!");
    EXPECT_EQ(window.progress_bar->value(), window.progress_bar->maximum());

    const auto report = wait_for_report();
    ASSERT_FALSE(report.empty()) << "the game never reported";
    const auto property = [&](const std::string& name) {
        for (auto [it, end] = report.equal_range("prop"); it != end; ++it)
            if (it->second.rfind(name + "\t", 0) == 0)
                return it->second.substr(name.size() + 1);
        return std::string("<missing>");
    };
    EXPECT_EQ(property("corvane.agent.option"), m_server.base_url() + "/index.php/api/yggdrasil");
    EXPECT_EQ(argument_after(report, "--username"), "CorvanePlayer");
    EXPECT_EQ(argument_after(report, "--uuid"), "5f0c3a1e9d2b4c6a8e7f1d3b5a7c9e0f");
    EXPECT_EQ(argument_after(report, "--accessToken"), community.last_token());
    EXPECT_EQ(argument_after(report, "--gameDir"), minecraft_dir().string());
    const int heap_mb = std::stoi(report.find("maxMemoryMb")->second);
    EXPECT_GT(heap_mb, 1024);
    EXPECT_LE(heap_mb, 2048);
    const auto mods = report.equal_range("mod");
    std::vector<std::string> mod_names;
    for (auto it = mods.first; it != mods.second; ++it)
        mod_names.push_back(it->second);
    EXPECT_EQ(mod_names, (std::vector<std::string>{"demo mod.jar", "데모-모드.jar"}));
    EXPECT_EQ(corvane::testing::read_file(minecraft_dir() / "mods" / "demo mod.jar"),
              "demo mod bytes");

    // The second press signs in again but installs and downloads nothing.
    std::filesystem::remove(minecraft_dir() / "forge-received.txt");
    statuses.clear();
    const int installer_fetches = forge.served(forge.served_installer());
    const int requests_before = m_server.total_requests();
    press_and_wait(window);
    ASSERT_TRUE(box_texts.isEmpty()) << box_texts.join("\n").toStdString();
    for (const QString& status : statuses) {
        EXPECT_FALSE(status.contains("설치 중") || status.contains("다운로드 중"))
            << status.toStdString();
    }
    EXPECT_EQ(forge.served(forge.served_installer()), installer_fetches);
    EXPECT_FALSE(wait_for_report().empty());
    EXPECT_EQ(community.sign_ins(), 2);
    // Sign-in, Forge lookup and the mod list: nothing else goes over the network.
    EXPECT_LE(m_server.total_requests() - requests_before, 3);
}

TEST_F(EndToEndTest, AGameVersionWithoutForgeEndsTheLaunchBeforeInstallingAnything) {
    promotions = R"({"promos":{"1.19.2-recommended":"43.3.0"}})";
    LauncherApp& window = start_and_watch();
    window.entry_email->setText("player@corvane.kr");
    window.entry_pw->setText("비밀 번호");
    press_and_wait(window);
    ASSERT_EQ(box_texts.size(), 1);
    EXPECT_EQ(box_texts[0], "1.20.1에 해당하는 Forge 버전을 찾을 수 없습니다.");
    EXPECT_FALSE(std::filesystem::exists(minecraft_dir() / "versions"));
    EXPECT_TRUE(window.btn_launch->isEnabled());
}

} // namespace
} // namespace corvane::app
