#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "fixture_game.h"
#include "forge_fixture.h"
#include "https_test_server.h"
#include "standin_community.h"

// A stand-in for the whole community on 127.0.0.1: notice, mod list and mods, the injector,
// the authentication server with a demo account, and a small game (vanilla-shaped 1.20.1 and a
// Forge-shaped installer) through the mirror layout.
// Usage: corvane-standin <state dir> <port> [<Windows Java folder>]
// The CA it makes is written to <state dir>/tls/ca.pem, the file a demo launcher trusts. With a
// folder holding java.exe and javaw.exe, the game's Java runtime for windows-x64 is those two
// programs and the game's Windows files are served too, for a Windows launcher. On its stop it
// prints how many sign-ins it accepted and refused.
int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: corvane-standin <state dir> <port> [<Windows Java folder>]"
                  << std::endl;
        return 2;
    }
    const std::filesystem::path state_dir = argv[1];
    const int port = std::stoi(argv[2]);

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before any server thread starts, so only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        corvane::testing::HttpsTestServer server(port, state_dir / "tls");
        corvane::testing::StandInCommunity community(
            "코르베인 서버에 오신 것을 환영합니다!\n\n"
            "이것은 데모용 공지사항입니다. 아래 계정으로 로그인해 보세요.\n"
            "  이메일: demo@corvane.kr\n  비밀번호: corvane-demo\n\n"
            "필수 모드는 게임 실행 시 자동으로 내려받습니다.",
            corvane::testing::read_file(STANDIN_AGENT_JAR),
            {"demo@corvane.kr", "corvane-demo", "6c8a2d1e4f3b5a7c9e0d2f4a6b8c1e3d", "CorvaneDemo"});
        community.add_mod("corvane-core-1.0.jar", "stand-in mod: corvane core");
        community.add_mod("demo%20helper%201.2.jar", "stand-in mod: a name with spaces");
        community.add_mod("%ED%95%9C%EA%B8%80-%EB%AA%A8%EB%93%9C.jar", "stand-in mod: Korean name");
        community.serve(server.routes(), server.base_url());

        std::optional<corvane::testing::WindowsJava> windows_java;
        if (argc == 4) {
            const std::filesystem::path folder = argv[3];
            windows_java =
                corvane::testing::WindowsJava{corvane::testing::read_file(folder / "java.exe"),
                                              corvane::testing::read_file(folder / "javaw.exe")};
        }
        const corvane::testing::FixtureGame game(false, windows_java);
        const corvane::testing::ForgeFixture forge(game);
        game.serve(server);
        forge.serve(server);
        server.routes().Get(
            "/files.minecraftforge.net/net/minecraftforge/forge/promotions_slim.json",
            [](const httplib::Request&, httplib::Response& response) {
                response.set_content(R"({"promos":{"1.20.1-recommended":")" +
                                         std::string(corvane::testing::ForgeFixture::build) +
                                         "\"}}",
                                     "application/json");
            });

        server.start();
        std::cout << "ready " << server.base_url() << std::endl;
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        server.stop();
        std::cout << "sign-ins accepted " << community.sign_ins() << ", refused "
                  << community.refusals() << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "corvane-standin: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
