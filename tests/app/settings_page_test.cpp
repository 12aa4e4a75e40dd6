#include "launcher_app_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "settings/settings_file.h"

namespace corvane::app {
namespace {

using corvane::testing::read_file;
using corvane::testing::write_file;

// Picks a size in the RAM menu the way a user does.
void choose(LauncherApp& window, const QString& choice) {
    for (QAction* action : window.ram_option->menu()->actions()) {
        if (action->text() == choice) {
            action->trigger();
            return;
        }
    }
    FAIL() << "no menu entry " << choice.toStdString();
}

TEST_F(LauncherAppTest, MenuOffersSixChoicesAndShowsFourAtFirst) {
    LauncherApp& window = start();
    QStringList offered;
    for (QAction* action : window.ram_option->menu()->actions()) {
        offered << action->text();
    }
    EXPECT_EQ(offered, QStringList({"2 GB", "4 GB", "6 GB", "8 GB", "12 GB", "16 GB"}));
    EXPECT_EQ(window.ram_option->text(), "4 GB");
    const auto* title = window.settings_frame->findChild<QLabel*>("settings_title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "런처 설정");
    const auto* caption = window.settings_frame->findChild<QLabel*>("ram_label");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), "최대 RAM 할당량 (-Xmx)");
}

TEST_F(LauncherAppTest, ChoiceIsWrittenAtOnceAndShownAtNextStart) {
    LauncherApp& window = start();
    window.show_frame("settings");
    choose(window, "8 GB");
    EXPECT_EQ(window.ram_var(), "8 GB");
    EXPECT_EQ(window.ram_option->text(), "8 GB");
    // Lines end as the system writes text files: CR LF on Windows.
    const std::string eol =
        settings::native_line_ending() == settings::LineEnding::CrLf ? "\r\n" : "\n";
    EXPECT_EQ(read_file(config_file()),
              "{" + eol + "    \"ram\": \"8 GB\"," + eol + "    \"remember_me\": false," + eol +
                  "    \"email\": \"\"," + eol + "    \"password\": \"\"" + eol + "}");
    // A choice leaves the status line unchanged.
    EXPECT_EQ(window.status_var(), "환영합니다! 런처가 준비되었습니다.");

    LauncherApp& next = start();
    EXPECT_EQ(next.ram_var(), "8 GB");
    EXPECT_EQ(next.ram_option->text(), "8 GB");
}

TEST_F(LauncherAppTest, ChoiceStoresOrEmptiesTheLogin) {
    LauncherApp& window = start();
    window.entry_email->setText("player@example.com");
    window.entry_pw->setText("hunter2");
    window.check_remember->setChecked(true);
    choose(window, "6 GB");
    ASSERT_TRUE(m_store.entry());
    EXPECT_EQ(m_store.entry()->email, "player@example.com");
    EXPECT_EQ(m_store.entry()->password, "hunter2");
    EXPECT_NE(read_file(config_file()).find("\"email\": \"player@example.com\""),
              std::string::npos);

    LauncherApp& next = start();
    EXPECT_TRUE(next.check_remember->isChecked());
    EXPECT_EQ(next.entry_email->text(), "player@example.com");
    EXPECT_EQ(next.entry_pw->text(), "hunter2");

    next.check_remember->setChecked(false);
    choose(next, "2 GB");
    EXPECT_FALSE(m_store.entry());
    EXPECT_NE(read_file(config_file()).find("\"email\": \"\""), std::string::npos);

    LauncherApp& third = start();
    EXPECT_FALSE(third.check_remember->isChecked());
    EXPECT_EQ(third.entry_email->text(), "");
    EXPECT_EQ(third.entry_pw->text(), "");
}

TEST_F(LauncherAppTest, EmptyRememberedLoginTicksBoxOnly) {
    LauncherApp& window = start();
    window.check_remember->setChecked(true);
    choose(window, "4 GB");
    ASSERT_TRUE(m_store.entry());
    EXPECT_EQ(m_store.entry()->email, "");

    LauncherApp& next = start();
    EXPECT_TRUE(next.check_remember->isChecked());
    EXPECT_EQ(next.entry_email->text(), "");
    EXPECT_EQ(next.entry_pw->text(), "");
}

TEST_F(LauncherAppTest, UnlistedRamShownAsItIs) {
    std::filesystem::create_directories(minecraft_dir());
    write_file(config_file(), R"({"ram": "3 GB"})");
    LauncherApp& window = start();
    EXPECT_EQ(window.ram_var(), "3 GB");
    EXPECT_EQ(window.ram_option->text(), "3 GB");
    EXPECT_EQ(window.ram_option->menu()->actions().size(), 6);
}

TEST_F(LauncherAppTest, LoadingNeverSaves) {
    std::filesystem::create_directories(minecraft_dir());
    const std::string content = "{\"ram\":\"12 GB\",\"remember_me\":1,\"email\":\"a@b.c\"}";
    write_file(config_file(), content);
    const auto written = std::filesystem::last_write_time(config_file());
    LauncherApp& window = start();
    EXPECT_EQ(window.ram_var(), "12 GB");
    EXPECT_TRUE(window.check_remember->isChecked());
    EXPECT_EQ(window.entry_email->text(), "a@b.c");
    EXPECT_EQ(read_file(config_file()), content);
    EXPECT_EQ(std::filesystem::last_write_time(config_file()), written);
    EXPECT_FALSE(m_store.entry());
    // Ticking the box writes nothing either.
    window.check_remember->setChecked(false);
    EXPECT_EQ(read_file(config_file()), content);
}

TEST_F(LauncherAppTest, RememberedPasswordComesFromStore) {
    std::filesystem::create_directories(minecraft_dir());
    write_file(config_file(), R"({"remember_me": true, "email": "a@b.c", "password": "b2xkLXB3"})");
    m_store.save("a@b.c", "from-store");
    EXPECT_EQ(start().entry_pw->text(), "from-store");
    m_store.remove();
    // Without a stored password the old Base64 value of the file is used.
    EXPECT_EQ(start().entry_pw->text(), "old-pw");
}

TEST_F(LauncherAppTest, FailedLoadPrintsLineAndWindowStarts) {
    std::filesystem::create_directories(minecraft_dir());
    write_file(config_file(), "\xEF\xBB\xBF{\"ram\": \"8 GB\"}");
    ::testing::internal::CaptureStdout();
    LauncherApp& window = start();
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(output.starts_with("런처 구성 데이터 로드 실패: ")) << output;
    EXPECT_EQ(window.ram_var(), "4 GB");
    EXPECT_TRUE(window.home_frame->isVisible());
}

TEST_F(LauncherAppTest, ChoiceWithUncreatableFolderKeepsWindowWorking) {
    write_file(minecraft_dir(), "a plain file");
    LauncherApp& window = start();
    window.show_frame("settings");
    ::testing::internal::CaptureStdout();
    choose(window, "16 GB");
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(output.starts_with("런처 구성 데이터 저장 오류: ")) << output;
    EXPECT_EQ(window.ram_var(), "16 GB");
    EXPECT_EQ(window.ram_option->text(), "16 GB");
    EXPECT_EQ(read_file(minecraft_dir()), "a plain file");
    EXPECT_EQ(window.status_var(), "환영합니다! 런처가 준비되었습니다.");
    choose(window, "2 GB");
    EXPECT_EQ(window.ram_option->text(), "2 GB");
}

TEST_F(LauncherAppTest, SecretStoreFailureOnSaveIsPrintedWithoutPassword) {
    LauncherApp& window = start();
    window.entry_pw->setText("never-printed");
    window.check_remember->setChecked(true);
    m_store.set_failure("keyring locked");
    ::testing::internal::CaptureStdout();
    choose(window, "8 GB");
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, "런처 구성 데이터 저장 오류: keyring locked\n");
    EXPECT_NE(read_file(config_file()).find("\"ram\": \"8 GB\""), std::string::npos);
}

} // namespace
} // namespace corvane::app
