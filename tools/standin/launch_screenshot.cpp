#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <iostream>

#include "app/launcher_app.h"
#include "fixture_game.h"
#include "forge_fixture.h"
#include "https_test_server.h"
#include "launch/installation_library.h"
#include "settings/secret_store.h"
#include "standin_community.h"

// Usage: launch_screenshot OUTPUT.png
// Runs a real launch against an in-process stand-in community and saves the window as it looks
// part-way through an installation phase.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: launch_screenshot OUTPUT.png\n";
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);

    corvane::testing::HttpsTestServer server;
    corvane::testing::StandInCommunity community(
        "코르베인 서버 정기 점검 안내\n\n12월 20일 새벽 4시부터 6시까지 서버 점검이 있습니다.\n"
        "점검 후 새 필수 모드가 추가됩니다.",
        corvane::testing::read_file(STANDIN_AGENT_JAR),
        {"demo@corvane.kr", "corvane-demo", "6c8a2d1e4f3b5a7c9e0d2f4a6b8c1e3d", "CorvaneDemo"});
    community.serve(server.routes(), server.base_url());
    const corvane::testing::FixtureGame game;
    const corvane::testing::ForgeFixture forge(game);
    game.serve(server);
    forge.serve(server);
    server.routes().Get("/files.minecraftforge.net/net/minecraftforge/forge/promotions_slim.json",
                        [](const httplib::Request&, httplib::Response& response) {
                            response.set_content(R"({"promos":{"1.20.1-recommended":"99.0.1"}})",
                                                 "application/json");
                        });
    server.start();

    QTemporaryDir home;
    corvane::settings::InMemorySecretStore store;
    auto services = std::make_shared<corvane::app::LauncherServices>();
    services->http = server.client();
    services->file_server_base = server.base_url();
    services->auth_server_base = server.base_url();
    services->working_dir = QDir(home.path()).absolutePath().toStdString();
    services->game_library = std::make_shared<corvane::launch::InstallationLibrary>(
        server.client().options(), server.base_url());
    corvane::app::LauncherApp window(
        corvane::settings::game_paths(corvane::platform::SystemKind::other, std::nullopt,
                                      QDir(home.path()).absolutePath().toStdString()),
        store, services);
    window.show();

    int result = 1;
    bool saved = false;
    QObject::connect(&window, &corvane::app::LauncherApp::status_changed, [&](const QString& text) {
        // The first count part-way through a phase, such as "(2/4)".
        const auto count = QRegularExpression(QStringLiteral("\\((\\d+)/(\\d+)\\)$")).match(text);
        const bool part_way = count.hasMatch() && count.captured(1).toInt() > 0 &&
                              count.captured(1).toInt() < count.captured(2).toInt();
        if (!saved && part_way) {
            saved = true;
            result = window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
        }
        if (text.startsWith(QStringLiteral("반갑습니다")) ||
            text.startsWith(QStringLiteral("클라이언트 구동 중 치명적 오류")))
            application.quit();
    });
    window.entry_email->setText(QStringLiteral("demo@corvane.kr"));
    window.entry_pw->setText(QStringLiteral("corvane-demo"));
    window.btn_launch->click();
    application.exec();
    return saved ? result : 1;
}
