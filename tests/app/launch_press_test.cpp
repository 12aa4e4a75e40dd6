#include "launcher_app_fixture.h"

#include "content/notice.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <mutex>
#include <thread>

namespace corvane::app {
namespace {

const std::string authenticate_path = "/index.php/api/yggdrasil/authserver/authenticate";
const std::string injector_path = "/1/orvel/authlib-injector.jar";
const QString refused_text =
    QStringLiteral("보안 서버 인증에 실패했습니다. 계정 정보를 다시 확인해 주세요.");

// What a modal box showed, and how the launch button looked while it was open.
struct SeenBox {
    QString title;
    QString text;
    Qt::TextFormat format;
    bool button_enabled;
    QString button_text;
};

class LaunchPressTest : public LauncherAppTest {
protected:
    // Set by the test between presses, read by the server's threads.
    std::mutex auth_mutex;
    int auth_status = 403;
    std::string auth_body =
        R"({"error":"ForbiddenOperationException","errorMessage":"Invalid credentials. Invalid username or password."})";
    std::vector<SeenBox> boxes;
    QTimer box_closer;

    ~LaunchPressTest() override {
        // The server's threads last read the answer under the lock; wait for them to let go.
        std::lock_guard lock(auth_mutex);
    }

    void answer_sign_in_with(int status, const std::string& body) {
        std::lock_guard lock(auth_mutex);
        auth_status = status;
        auth_body = body;
    }

    void SetUp() override {
        m_server.routes().Get(injector_path,
                              [](const httplib::Request&, httplib::Response& response) {
                                  response.set_content("agent", "application/java-archive");
                              });
        m_server.routes().Post(authenticate_path,
                               [this](const httplib::Request&, httplib::Response& response) {
                                   std::lock_guard lock(auth_mutex);
                                   response.status = auth_status;
                                   response.set_content(auth_body, "application/json");
                               });
        // Modal boxes run their own event loop; this timer fires inside it, notes the box and
        // closes it the way a player would.
        box_closer.setInterval(20);
        QObject::connect(&box_closer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            boxes.push_back({box->windowTitle(), box->text(), box->textFormat(),
                             m_window->btn_launch->isEnabled(), m_window->btn_launch->text()});
            box->done(QMessageBox::Ok);
        });
        box_closer.start();
    }

    void fill(const QString& email, const QString& password) {
        m_window->entry_email->setText(email);
        m_window->entry_pw->setText(password);
    }

    void wait_until(const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(done()) << "the window never got there";
    }

    // Presses the launch button and waits until the launch is over and the button idle again.
    void press_and_wait() {
        m_window->btn_launch->click();
        wait_until([this] { return !m_window->is_launching && m_window->btn_launch->isEnabled(); });
    }
};

TEST_F(LaunchPressTest, AnEmptyFieldWarnsAndChangesNothing) {
    LauncherApp& window = start();
    const std::pair<QString, QString> cases[] = {{"", ""}, {"a@b.kr", ""}, {"", "pw"}};
    for (const auto& [email, password] : cases) {
        boxes.clear();
        fill(email, password);
        window.btn_launch->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "입력 오류");
        EXPECT_EQ(boxes[0].text, "이메일과 비밀번호를 정확히 기입하십시오.");
        EXPECT_TRUE(window.btn_launch->isEnabled());
        EXPECT_EQ(window.btn_launch->text(), "게임 실행");
        EXPECT_FALSE(window.is_launching);
    }
    EXPECT_FALSE(std::filesystem::exists(config_file()));
    EXPECT_EQ(m_server.request_count(authenticate_path), 0);
}

TEST_F(LaunchPressTest, AHugeRefusalMessageIsKeptWholeButTheBoxStaysReadable) {
    LauncherApp& window = start();
    const std::string message = "잠긴 계정: " + std::string(600 * 1024, 'x');
    answer_sign_in_with(403, R"({"errorMessage":")" + message + R"("})");
    fill("player@corvane.kr", "pw");
    press_and_wait();
    EXPECT_EQ(window.status_var().toStdString(), "클라이언트 구동 중 치명적 오류: " + message);
    ASSERT_EQ(boxes.size(), 1u);
    // The box begins with the message and is cut for the screen, saying so.
    EXPECT_TRUE(boxes[0].text.startsWith(QString::fromStdString(message.substr(0, 1000))));
    EXPECT_LT(boxes[0].text.size(), 2100);
    EXPECT_TRUE(boxes[0].text.endsWith(QStringLiteral("(메시지가 길어 앞부분만 보여 드립니다.)")));
}

TEST_F(LaunchPressTest, ARefusedSignInShowsTheServersMessageUntilTheBoxIsClosed) {
    LauncherApp& window = start();
    fill("player@corvane.kr", "  "); // blanks count as filled
    ::testing::internal::CaptureStdout();
    press_and_wait();
    const std::string console = ::testing::internal::GetCapturedStdout();

    const QString message = "Invalid credentials. Invalid username or password.";
    EXPECT_EQ(window.status_var(), "클라이언트 구동 중 치명적 오류: " + message);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "구동 프로세스 에러");
    EXPECT_EQ(boxes[0].text, message);
    EXPECT_EQ(boxes[0].format, Qt::PlainText);
    EXPECT_FALSE(boxes[0].button_enabled);
    EXPECT_EQ(boxes[0].button_text, "실행 준비 중...");
    EXPECT_EQ(window.btn_launch->text(), "게임 실행");
    EXPECT_EQ(colour_at(window.btn_launch, {5, 25}), QColor("#2FA54B"));
    EXPECT_EQ(console, "");

    // The injector came first, even though the sign-in then failed; the next launch skips it.
    EXPECT_TRUE(std::filesystem::exists(m_home.path() / "work" / "authlib-injector.jar"));
    press_and_wait();
    EXPECT_EQ(m_server.request_count(injector_path), 1);
    EXPECT_EQ(m_server.request_count(authenticate_path), 2);
}

TEST_F(LaunchPressTest, RefusalsAndUnreadableAnswersAreReportedAsTheyShouldBe) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        QString expected;
        bool exact;
    };
    const std::string profile = R"("selectedProfile":{"id":"abc","name":"스티브"})";
    const Case cases[] = {
        {"200 without token", 200, "{" + profile + "}", refused_text, true},
        {"500 with token", 500, R"({"accessToken":"t",)" + profile + "}", refused_text, true},
        {"html error page", 502, "<html><b>Bad Gateway</b></html>", "parse error", false},
        {"markup in the message", 403, R"({"errorMessage":"<b>정지된 계정</b>"})",
         "<b>정지된 계정</b>", true},
    };
    LauncherApp& window = start();
    fill("player@corvane.kr", "secret");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer_sign_in_with(c.status, c.body);
        boxes.clear();
        press_and_wait();
        ASSERT_EQ(boxes.size(), 1u);
        if (c.exact) {
            EXPECT_EQ(boxes[0].text, c.expected);
        } else {
            EXPECT_TRUE(boxes[0].text.contains(c.expected)) << boxes[0].text.toStdString();
            EXPECT_NE(boxes[0].text, refused_text); // the reader's wording, not the fixed text
        }
        EXPECT_EQ(window.status_var(), "클라이언트 구동 중 치명적 오류: " + boxes[0].text);
    }
}

TEST_F(LaunchPressTest, EveryAcceptedPressSavesTheSettings) {
    LauncherApp& window = start();
    window.check_remember->setChecked(true);
    fill("player@corvane.kr", "secret");
    press_and_wait();
    const std::string saved = corvane::testing::read_file(config_file());
    EXPECT_NE(saved.find("\"email\": \"player@corvane.kr\""), std::string::npos);
    EXPECT_EQ(saved.find("secret"), std::string::npos);
    EXPECT_EQ(m_store.lookup("player@corvane.kr"), std::optional<std::string>("secret"));

    window.entry_email->setText("other@corvane.kr");
    press_and_wait();
    EXPECT_NE(corvane::testing::read_file(config_file()).find("other@corvane.kr"),
              std::string::npos);
}

TEST_F(LaunchPressTest, AGameFolderThatCannotBeMadeEndsThePressQuietly) {
    corvane::testing::write_file(minecraft_dir(), "a plain file");
    LauncherApp& window = start();
    fill("player@corvane.kr", "secret");
    ::testing::internal::CaptureStdout();
    window.btn_launch->click();
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(window.is_launching);
    EXPECT_TRUE(window.btn_launch->isEnabled());
    EXPECT_EQ(window.btn_launch->text(), "게임 실행");
    EXPECT_EQ(window.status_var(), "환영합니다! 런처가 준비되었습니다.");
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(console.find("런처 구성 데이터 저장 오류: "), std::string::npos);
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(m_server.request_count(injector_path), 0);
    EXPECT_EQ(m_server.request_count(authenticate_path), 0);
}

TEST_F(LaunchPressTest, ASecondPressDuringALaunchIsIgnored) {
    LauncherApp& window = start();
    fill("player@corvane.kr", "secret");
    window.start_launch_thread();
    EXPECT_FALSE(window.btn_launch->isEnabled());
    EXPECT_EQ(window.btn_launch->text(), "실행 준비 중...");
    EXPECT_EQ(colour_at(window.btn_launch, {5, 25}), QColor("#555555"));
    window.start_launch_thread();
    wait_until([&] { return !window.is_launching; });
    EXPECT_EQ(m_server.request_count(authenticate_path), 1);
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(LaunchPressTest, TheNoticeArrivesAsPlainTextWhileTheWindowIsUsable) {
    LauncherApp& window = start();
    EXPECT_EQ(window.news_label->text(), "공지사항을 불러오는 중...");
    window.show_frame("settings");
    release_notice("\n\n  <b>점검</b> 안내\n\n  <img src=x>  \n");
    wait_until([&] { return window.news_label->text() != "공지사항을 불러오는 중..."; });
    EXPECT_EQ(window.news_label->text(), "<b>점검</b> 안내\n\n  <img src=x>");
    EXPECT_EQ(window.news_label->textFormat(), Qt::PlainText);
}

// A window closed before its event loop ever turned asks for no notice: nobody would see it,
// and a request begun then may meet the process ending.
TEST_F(LaunchPressTest, AWindowClosedBeforeItsFirstTurnAsksForNoNotice) {
    release_notice();
    std::make_unique<LauncherApp>(paths(), m_store, services()).reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(m_server.request_count("/1/minecraft/modserver/update.txt"), 0);

    // A window that lives asks, whether its loop has turned or not.
    start();
    wait_until([&] { return m_window->news_label->text() == "공지"; });
    EXPECT_EQ(m_server.request_count("/1/minecraft/modserver/update.txt"), 1);
}

TEST_F(LaunchPressTest, AHugeNoticeReachesTheLabelShortenedAndTheWindowKeepsAnswering) {
    LauncherApp& window = start();
    // 900 KiB in one line without a break: the label would measure all of it at every layout.
    std::string notice;
    while (notice.size() < 900 * 1024)
        notice += "공지사항점검안내";
    release_notice(notice);
    wait_until([&] { return window.news_label->text() != "공지사항을 불러오는 중..."; });
    const std::string shown = window.news_label->text().toStdString();
    EXPECT_LE(shown.size(), content::notice_shown_bytes + std::string("…").size());
    EXPECT_TRUE(shown.ends_with("…"));
    EXPECT_EQ(notice.compare(0, shown.size() - std::string("…").size(), shown, 0,
                             shown.size() - std::string("…").size()),
              0);

    // The window lays the label out and then answers what comes after it.
    window.grab();
    bool answered = false;
    QTimer::singleShot(0, &window, [&] { answered = true; });
    wait_until([&] { return answered; });
    window.show_frame("settings");
    EXPECT_TRUE(window.settings_frame->isVisible());
}

} // namespace
} // namespace corvane::app
