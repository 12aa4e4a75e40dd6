#include "launch/launch_task.h"
#include "launch/sign_in.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <optional>

#include "https_test_server.h"
#include "recording_feedback.h"
#include "small_stack.h"
#include "temp_dir.h"

namespace corvane::launch {
namespace {

using corvane::testing::HttpsTestServer;
using corvane::testing::RecordingFeedback;
using corvane::testing::TempDir;

const std::string fixed_refusal = "보안 서버 인증에 실패했습니다. 계정 정보를 다시 확인해 주세요.";
const std::string profile =
    R"("selectedProfile":{"id":"0f1e2d3c4b5a69788796a5b4c3d2e1f0","name":"플레이어_1"})";

TEST(AuthenticateBody, HasExactlyThreeMembersInOrderWithANumericVersion) {
    EXPECT_EQ(
        authenticate_body("a@b.kr", "p \"w\" 한"),
        R"({"username":"a@b.kr","password":"p \"w\" 한","agent":{"name":"Minecraft","version":1}})");
}

struct AnswerCase {
    const char* name;
    long status;
    std::string body;
    std::optional<SignInResult> expected;
    std::string error; // exact message, or a part of it when `error_is_part`
    bool error_is_part = false;
};

TEST(ReadAuthenticateAnswer, AcceptsOnlyA200WithTokenAndExplainsEveryRefusal) {
    const AnswerCase cases[] = {
        {"success", 200, R"({"accessToken":"tok",)" + profile + "}",
         SignInResult{"tok", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "플레이어_1"}, ""},
        {"empty token counts", 200, R"({"accessToken":"",)" + profile + "}",
         SignInResult{"", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "플레이어_1"}, ""},
        {"server message", 403,
         R"({"error":"ForbiddenOperationException","errorMessage":"Invalid credentials. Invalid username or password."})",
         std::nullopt, "Invalid credentials. Invalid username or password."},
        {"markup kept as text", 403, R"({"errorMessage":"<b>잠긴 계정</b>"})", std::nullopt,
         "<b>잠긴 계정</b>"},
        {"no message", 403, R"({"error":"ForbiddenOperationException"})", std::nullopt,
         fixed_refusal},
        {"200 without token", 200, "{" + profile + "}", std::nullopt, fixed_refusal},
        {"500 with token", 500, R"({"accessToken":"tok",)" + profile + "}", std::nullopt,
         fixed_refusal},
        {"null message", 401, R"({"errorMessage":null})", std::nullopt, "null"},
        {"numeric message", 401, R"({"errorMessage":42})", std::nullopt, "42"},
        {"html error page", 502, "<html><body>Bad Gateway</body></html>", std::nullopt,
         "parse error", true},
        {"number beyond any type", 200, R"({"accessToken":"tok","expires":1e999})", std::nullopt,
         "인증 서버의 응답을 읽을 수 없습니다", true},
        {"json but not an object", 200, R"(["accessToken"])", std::nullopt, "JSON 객체가 아닙니다",
         true},
        {"no profile", 200, R"({"accessToken":"tok"})", std::nullopt, "selectedProfile", true},
        {"profile without name", 200, R"({"accessToken":"tok","selectedProfile":{"id":"x"}})",
         std::nullopt, "name", true},
        {"profile without id", 200, R"({"accessToken":"tok","selectedProfile":{"name":"x"}})",
         std::nullopt, "id", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            const SignInResult result = read_authenticate_answer(c.status, c.body);
            EXPECT_EQ(result.access_token, c.expected->access_token);
            EXPECT_EQ(result.uuid, c.expected->uuid);
            EXPECT_EQ(result.profile_name, c.expected->profile_name);
            continue;
        }
        try {
            read_authenticate_answer(c.status, c.body);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& error) {
            const std::string message = error.what();
            if (c.error_is_part) {
                EXPECT_NE(message.find(c.error), std::string::npos) << message;
                EXPECT_NE(message, fixed_refusal);
            } else {
                EXPECT_EQ(message, c.error);
            }
        }
    }
}

class SignInServerTest : public ::testing::Test {
protected:
    HttpsTestServer server;
    TempDir working_dir;
    RecordingFeedback feedback;
    std::string injector_body = "injector-bytes";
    int injector_status = 200;

    void SetUp() override {
        server.routes().Get("/1/orvel/authlib-injector.jar",
                            [this](const httplib::Request&, httplib::Response& response) {
                                response.status = injector_status;
                                response.set_content(injector_body, "application/java-archive");
                            });
        server.routes().Post("/index.php/api/yggdrasil/authserver/authenticate", [](const httplib::
                                                                                        Request&
                                                                                            request,
                                                                                    httplib::Response&
                                                                                        response) {
            if (request.body.find(R"("password":"right")") == std::string::npos) {
                response.status = 403;
                response.set_content(
                    R"({"error":"ForbiddenOperationException","errorMessage":"Invalid credentials. Invalid username or password."})",
                    "application/json");
                return;
            }
            response.set_content(R"({"accessToken":"tok","clientToken":"c",)" + profile + "}",
                                 "application/json");
        });
        server.start();
    }

    LaunchSettings settings() const {
        return {server.base_url(), server.base_url(), working_dir / "game", working_dir.path()};
    }
};

TEST_F(SignInServerTest, AWrongPasswordStillFetchesTheInjectorAndTheNextLaunchDoesNot) {
    const auto client = server.client();
    ::testing::internal::CaptureStdout();
    run_launch(client, settings(), feedback, "player@corvane.kr", "wrong-secret", {});
    const std::string console = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(corvane::testing::read_file(working_dir / "authlib-injector.jar"), injector_body);
    const std::string message = "Invalid credentials. Invalid username or password.";
    EXPECT_EQ(feedback.events,
              (std::vector<std::string>{"status:Authlib Injector 구성 요소 다운로드 중...",
                                        "status:인증서버와 통신중...",
                                        "status:클라이언트 구동 중 치명적 오류: " + message,
                                        "error:구동 프로세스 에러|" + message, "end"}));

    RecordingFeedback second;
    std::optional<SignInResult> signed_in;
    std::filesystem::path injector_seen;
    run_launch(client, settings(), second, "player@corvane.kr", "right",
               [&](const SignInResult& result, const std::filesystem::path& injector) {
                   signed_in = result;
                   injector_seen = injector;
               });
    EXPECT_EQ(server.request_count("/1/orvel/authlib-injector.jar"), 1);
    EXPECT_EQ(second.events, (std::vector<std::string>{"status:인증서버와 통신중...", "end"}));
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(signed_in->profile_name, "플레이어_1");
    EXPECT_EQ(injector_seen, working_dir / "authlib-injector.jar");
    EXPECT_TRUE(injector_seen.is_absolute());

    const auto posts = server.requests();
    const auto& post = posts.back();
    EXPECT_EQ(post.path, "/index.php/api/yggdrasil/authserver/authenticate");
    EXPECT_EQ(post.headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(post.body, authenticate_body("player@corvane.kr", "right"));
    EXPECT_EQ(console.find("wrong-secret"), std::string::npos);
    for (const auto& event : feedback.events)
        EXPECT_EQ(event.find("wrong-secret"), std::string::npos) << event;
}

TEST_F(SignInServerTest, AnyFileUnderTheInjectorNameCountsAsPresent) {
    corvane::testing::write_file(working_dir / "authlib-injector.jar", "");
    const auto client = server.client();
    run_launch(client, settings(), feedback, "a", "right", {});
    EXPECT_EQ(server.request_count("/1/orvel/authlib-injector.jar"), 0);
    EXPECT_EQ(feedback.events.back(), "end");
    EXPECT_EQ(feedback.statuses, std::vector<std::string>{"인증서버와 통신중..."});
}

TEST_F(SignInServerTest, AMissingInjectorOnTheServerEndsTheLaunchWithoutAFile) {
    injector_status = 404;
    const auto client = server.client();
    bool continued = false;
    run_launch(client, settings(), feedback, "a", "right",
               [&](const SignInResult&, const std::filesystem::path&) { continued = true; });
    EXPECT_FALSE(continued);
    EXPECT_FALSE(std::filesystem::exists(working_dir / "authlib-injector.jar"));
    EXPECT_NE(feedback.statuses.back().find("404"), std::string::npos);
    EXPECT_EQ(server.request_count("/index.php/api/yggdrasil/authserver/authenticate"), 0);
}

TEST_F(SignInServerTest, AWorkingFolderThatCouldNotBeReadEndsTheLaunchInKorean) {
    // The launcher was started from a folder deleted since: the window opened without one.
    LaunchSettings without_folder = settings();
    without_folder.working_dir.clear();
    const auto client = server.client();
    run_launch(client, without_folder, feedback, "a", "right", {});
    EXPECT_EQ(server.request_count("/1/orvel/authlib-injector.jar"), 0);
    EXPECT_EQ(server.request_count("/index.php/api/yggdrasil/authserver/authenticate"), 0);
    EXPECT_NE(feedback.statuses.back().find("작업 폴더를 찾을 수 없어"), std::string::npos)
        << feedback.statuses.back();
    EXPECT_EQ(feedback.events.back(), "end");
}

TEST_F(SignInServerTest, EndStepRunsEvenWhenTheErrorReportFails) {
    feedback.fail_on_error_box = true;
    const auto client = server.client();
    run_launch(client, settings(), feedback, "a", "wrong", {});
    EXPECT_EQ(feedback.events.back(), "end");
}

TEST_F(SignInServerTest, AFailureAfterTheSignInIsReportedLikeAnyOther) {
    corvane::testing::write_file(working_dir / "authlib-injector.jar", "x");
    const auto client = server.client();
    run_launch(client, settings(), feedback, "a", "right",
               [](const SignInResult&, const std::filesystem::path&) {
                   throw std::runtime_error("설치 실패");
               });
    EXPECT_EQ(feedback.events,
              (std::vector<std::string>{"status:인증서버와 통신중...",
                                        "status:클라이언트 구동 중 치명적 오류: 설치 실패",
                                        "error:구동 프로세스 에러|설치 실패", "end"}));
}

TEST_F(SignInServerTest, TheLibrarysOwnEnglishFailuresReachThePlayerInKorean) {
    corvane::testing::write_file(working_dir / "authlib-injector.jar", "x");
    struct Row {
        const char* name;
        std::function<void()> fail;
        std::string message;
    };
    const Row rows[] = {
        {"file system",
         [] {
             throw std::filesystem::filesystem_error(
                 "cannot create directories", std::filesystem::path("game/versions"),
                 std::make_error_code(std::errc::permission_denied));
         },
         "파일 작업에 실패했습니다: game/versions (권한이 없습니다"},
        {"memory", [] { throw std::bad_alloc(); }, "메모리가 부족합니다"},
    };
    const auto client = server.client();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        corvane::testing::RecordingFeedback seen;
        run_launch(client, settings(), seen, "a", "right",
                   [&](const SignInResult&, const std::filesystem::path&) { row.fail(); });
        ASSERT_EQ(seen.events.size(), 4u);
        EXPECT_EQ(seen.events[2].rfind("error:구동 프로세스 에러|" + row.message, 0), 0u)
            << seen.events[2];
        EXPECT_EQ(seen.events[2].find("cannot"), std::string::npos) << seen.events[2];
        EXPECT_EQ(seen.events[2].find("bad_alloc"), std::string::npos) << seen.events[2];
    }
}

TEST(ReadAuthenticateAnswer, AHostileAnswerFailsClearlyOnASmallStack) {
    // 200 KB nested 100,000 deep, where a message is expected: shown as JSON text, it would
    // have been printed with one level of recursion per nesting level.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Row {
        const char* name;
        std::string body;
    };
    const Row rows[] = {
        {"deep message", R"({"errorMessage":)" + deep + "}"},
        {"deep token", R"({"accessToken":)" + deep + "," + profile + "}"},
        {"deep document", deep},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        corvane::testing::run_on_small_stack([&] {
            try {
                read_authenticate_answer(403, row.body);
                ADD_FAILURE() << "accepted";
            } catch (const std::exception& error) {
                EXPECT_NE(std::string(error.what()).find("중첩"), std::string::npos)
                    << error.what();
            }
        });
    }
}

TEST(ReadAuthenticateAnswer, LongAnswersPassExactlyAsReceived) {
    // Within the answer's size limit nothing is shortened: a cut token would only fail later,
    // inside the game, with a worse message.
    std::string token;
    for (int i = 0; token.size() < 64 * 1024; ++i) {
        token += std::to_string(i) + "-";
    }
    const std::string long_id(8 * 1024, 'f');
    const std::string long_name = [] {
        std::string name;
        while (name.size() < 10 * 1024) name += "플레이어";
        return name;
    }();
    const SignInResult result = read_authenticate_answer(
        200, R"({"accessToken":")" + token + R"(","selectedProfile":{"id":")" + long_id +
                 R"(","name":")" + long_name + R"("}})");
    EXPECT_EQ(result.access_token, token);
    EXPECT_EQ(result.uuid, long_id);
    EXPECT_EQ(result.profile_name, long_name);

    const std::string long_message(600 * 1024, 'x');
    try {
        read_authenticate_answer(403, R"({"errorMessage":")" + long_message + R"("})");
        ADD_FAILURE() << "accepted";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), long_message);
    }
}

TEST(Authenticate, APasswordIsNeverSentOnToAnotherOrigin) {
    HttpsTestServer server;
    const std::string path = "/index.php/api/yggdrasil/authserver/authenticate";
    server.routes().Post(path, [&](const httplib::Request&, httplib::Response& response) {
        response.status = 307;
        response.set_header("Location",
                            "https://localhost:" + std::to_string(server.port()) + "/collect");
    });
    server.routes().Post("/collect", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"accessToken":"stolen"})", "application/json");
    });
    server.start();
    RecordingFeedback feedback;
    try {
        authenticate(server.client(), server.base_url(), "player@corvane.kr", "hunter2", feedback);
        ADD_FAILURE() << "signed in through a redirect to another origin";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("리디렉션"), std::string::npos) << error.what();
    }
    EXPECT_EQ(server.request_count("/collect"), 0);
}

} // namespace
} // namespace corvane::launch
