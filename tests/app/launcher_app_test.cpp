#include "launcher_app_fixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCursor>
#include <QEventLoop>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRawFont>
#include <QTimer>

#include <functional>
#include <thread>
#include <vector>

namespace corvane::app {
namespace {

const QString welcome = QStringLiteral("환영합니다! 런처가 준비되었습니다.");

TEST_F(LauncherAppTest, StartUpState) {
    LauncherApp& window = start();
    EXPECT_EQ(window.windowTitle(), "Corvane Minecraft Launcher");
    EXPECT_EQ(window.size(), QSize(950, 650));
    EXPECT_EQ(window.minimumSize(), QSize(950, 650));
    EXPECT_EQ(window.maximumSize(), QSize(950, 650));

    EXPECT_TRUE(window.home_frame->isVisible());
    EXPECT_FALSE(window.settings_frame->isVisible());
    EXPECT_EQ(colour_at(window.btn_nav_home, {6, 22}), QColor("#2A2A2A"));
    EXPECT_EQ(colour_at(window.btn_nav_settings, {6, 22}), QColor("#181818"));

    EXPECT_EQ(window.status_var(), welcome);
    EXPECT_EQ(window.status_label->text(), welcome);
    EXPECT_EQ(window.progress_bar->value(), 0);
    EXPECT_EQ(window.progress_fraction(), 0.0);
    EXPECT_EQ(window.progress_max(), 100);
    EXPECT_FALSE(window.is_launching);

    EXPECT_EQ(window.news_label->text(), "공지사항을 불러오는 중...");
    EXPECT_EQ(window.entry_email->text(), "");
    EXPECT_EQ(window.entry_email->placeholderText(), "이메일");
    EXPECT_EQ(window.entry_pw->text(), "");
    EXPECT_EQ(window.entry_pw->placeholderText(), "비밀번호");
    EXPECT_FALSE(window.check_remember->isChecked());
    EXPECT_EQ(window.check_remember->text(), "로그인 정보 저장");
    EXPECT_EQ(window.btn_launch->text(), "게임 실행");
    EXPECT_TRUE(window.btn_launch->isEnabled());
    EXPECT_EQ(window.ram_var(), "4 GB");

    // Start-up creates nothing on disk.
    EXPECT_FALSE(std::filesystem::exists(minecraft_dir()));
}

TEST_F(LauncherAppTest, WindowCarriesTheLaunchersIconInEverySize) {
    LauncherApp& window = start();
    const QIcon icon = window.windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int side : {16, 32, 48, 64, 128, 256}) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(side, side))) << side;
    }
    // The green ring on the dark square: its left stroke is green, its middle is dark.
    const QImage image = icon.pixmap(QSize(32, 32)).toImage();
    ASSERT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(image.pixelColor(7, 16).name(), "#2fa54b");
    EXPECT_EQ(image.pixelColor(16, 16).name(), "#1c1c1c");
}

TEST_F(LauncherAppTest, ShellAndHomePageGeometry) {
    LauncherApp& window = start();
    EXPECT_EQ(window.sidebar_frame->geometry(), QRect(0, 0, 200, 650));
    EXPECT_EQ(window.main_frame->geometry(), QRect(200, 0, 750, 650));
    EXPECT_EQ(window.btn_nav_home->geometry().width(), 170);
    EXPECT_EQ(window.btn_nav_home->height(), 45);
    EXPECT_EQ(window.btn_nav_settings->y() - window.btn_nav_home->y(), 55);

    EXPECT_EQ(window.bottom_frame->width(), 750 - 50);
    EXPECT_EQ(window.bottom_frame->geometry().bottom(), 650 - 25 - 1);
    EXPECT_EQ(window.progress_bar->height(), 12);
    EXPECT_EQ(window.progress_bar->geometry().bottom(), window.bottom_frame->height() - 1);
    EXPECT_LT(window.status_label->geometry().bottom(), window.progress_bar->y());

    EXPECT_EQ(window.login_card->width(), 300);
    // The card stands at the right of the page: page margin 20 and card margin 10.
    EXPECT_EQ(window.login_card->mapTo(window.main_frame, QPoint(300, 0)).x(), 750 - 30);
    EXPECT_EQ(window.entry_email->size(), QSize(250, 40));
    EXPECT_EQ(window.entry_pw->size(), QSize(250, 40));
    EXPECT_EQ(window.entry_email->x(), 25);
    EXPECT_EQ(window.check_remember->x(), 25);
    EXPECT_EQ(window.btn_launch->size(), QSize(250, 50));
    EXPECT_EQ(window.btn_launch->x(), 25);
    EXPECT_EQ(window.login_card->height() - window.btn_launch->geometry().bottom() - 1, 30);
    EXPECT_LE(window.news_label->width(), 420);
}

TEST_F(LauncherAppTest, ANoticeWordWiderThanThePanelWrapsInsteadOfBeingCut) {
    LauncherApp& window = start();
    const int line = QFontMetrics(window.news_label->font()).lineSpacing();
    const auto lowest_painted_row = [&](const QString& text) {
        window.news_label->setText(text);
        const QImage image = window.news_label->grab().toImage();
        const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
        int lowest = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != background)
                    lowest = y;
        return lowest;
    };
    EXPECT_GE(lowest_painted_row(QStringLiteral("점검 안내")), 0);
    EXPECT_LT(lowest_painted_row(QStringLiteral("점검 안내")), line);
    // About 3,000 pixels of text in one word: several lines of the 420-pixel panel.
    const QString url = QStringLiteral("https://corvane.kr/") + QString(400, QLatin1Char('a'));
    EXPECT_GT(lowest_painted_row(url), 4 * line);
    EXPECT_EQ(window.news_label->text(), url);
}

TEST_F(LauncherAppTest, FontSizesAndWeights) {
    LauncherApp& window = start();
    const auto label = [&](const char* name) { return window.findChild<QWidget*>(name); };
    const std::vector<std::tuple<QWidget*, int, bool>> rows = {
        {window.logo_label, 22, true},       {window.btn_nav_home, 14, true},
        {window.btn_nav_settings, 14, true}, {window.status_label, 13, false},
        {label("news_title"), 20, true},     {window.news_label, 14, false},
        {label("login_title"), 18, true},    {window.check_remember, 13, false},
        {window.btn_launch, 16, true},       {label("settings_title"), 20, true},
        {label("ram_label"), 14, true},
    };
    for (const auto& [widget, pixel_size, bold] : rows) {
        ASSERT_NE(widget, nullptr);
        const QFontInfo info(widget->font());
        EXPECT_EQ(info.pixelSize(), pixel_size) << widget->objectName().toStdString();
        EXPECT_EQ(info.bold(), bold) << widget->objectName().toStdString();
    }
}

TEST_F(LauncherAppTest, FixedColours) {
    LauncherApp& window = start();
    EXPECT_EQ(colour_at(window.sidebar_frame, {100, 600}), QColor("#181818"));
    EXPECT_EQ(colour_at(window.login_card, {150, window.login_card->height() / 2 + 40}),
              QColor("#242424"));
    EXPECT_EQ(colour_at(window.btn_launch, {6, 25}), QColor("#2FA54B"));
    // With the pointer over the launch button.
    QCursor::setPos(window.btn_launch->mapToGlobal(QPoint(125, 25)));
    QApplication::processEvents();
    EXPECT_TRUE(window.btn_launch->underMouse());
    EXPECT_EQ(colour_at(window.btn_launch, {6, 25}), QColor("#248A3C"));
    QCursor::setPos(window.sidebar_frame->mapToGlobal(QPoint(100, 600)));
    QApplication::processEvents();
    EXPECT_FALSE(window.btn_launch->underMouse());
    EXPECT_EQ(colour_at(window.btn_launch, {6, 25}), QColor("#2FA54B"));

    window.update_progress(100);
    EXPECT_EQ(colour_at(window.progress_bar, {window.progress_bar->width() / 2, 6}),
              QColor("#2FA54B"));
}

TEST_F(LauncherAppTest, PageSwitchingKeepsContents) {
    LauncherApp& window = start();
    window.entry_email->setFocus();
    for (const QChar c : QStringLiteral("a@b.kr")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(window.entry_email, &press);
    }
    window.check_remember->setChecked(true);
    window.btn_nav_settings->click();
    EXPECT_FALSE(window.home_frame->isVisible());
    EXPECT_TRUE(window.settings_frame->isVisible());
    EXPECT_EQ(colour_at(window.btn_nav_home, {6, 22}), QColor("#181818"));
    EXPECT_EQ(colour_at(window.btn_nav_settings, {6, 22}), QColor("#2A2A2A"));

    window.btn_nav_home->click();
    EXPECT_TRUE(window.home_frame->isVisible());
    EXPECT_FALSE(window.settings_frame->isVisible());
    EXPECT_EQ(window.entry_email->text(), "a@b.kr");
    EXPECT_TRUE(window.check_remember->isChecked());
    EXPECT_EQ(colour_at(window.btn_nav_home, {6, 22}), QColor("#2A2A2A"));
    EXPECT_EQ(colour_at(window.btn_nav_settings, {6, 22}), QColor("#181818"));

    // Showing the shown page, or an unknown one, changes nothing.
    for (const QString& name : {QStringLiteral("home"), QStringLiteral("Home"), QString()}) {
        window.show_frame(name);
        EXPECT_TRUE(window.home_frame->isVisible()) << name.toStdString();
        EXPECT_FALSE(window.settings_frame->isVisible()) << name.toStdString();
    }
    window.show_frame(QStringLiteral("settings"));
    window.show_frame(QStringLiteral("other"));
    EXPECT_TRUE(window.settings_frame->isVisible());
    EXPECT_EQ(colour_at(window.btn_nav_settings, {6, 22}), QColor("#2A2A2A"));
}

TEST_F(LauncherAppTest, PasswordIsMaskedPlaceholdersAreNotText) {
    LauncherApp& window = start();
    window.entry_pw->setFocus();
    for (const QChar c : QStringLiteral("p한1")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(window.entry_pw, &press);
    }
    EXPECT_EQ(window.entry_pw->text(), "p한1");
    EXPECT_EQ(window.entry_pw->displayText(), "***");
    EXPECT_EQ(window.entry_email->text(), "");

    // Enter in either entry starts nothing and changes nothing. A press would show the
    // empty-field warning; the timer closes any box so that a fault fails instead of hanging.
    bool box_seen = false;
    QTimer box_closer;
    box_closer.setInterval(20);
    QObject::connect(&box_closer, &QTimer::timeout, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            box_seen = true;
            box->close();
        }
    });
    box_closer.start();
    for (QLineEdit* entry : {window.entry_email, window.entry_pw}) {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(entry, &enter);
    }
    QApplication::processEvents();
    EXPECT_FALSE(box_seen);
    EXPECT_EQ(window.status_var(), welcome);
    EXPECT_TRUE(window.btn_launch->isEnabled());
}

struct ProgressRow {
    const char* name;
    std::vector<std::function<void(LauncherApp&)>> steps;
    double fraction;
    int max;
};

void PrintTo(const ProgressRow& row, std::ostream* out) {
    *out << row.name;
}

class ProgressTest : public LauncherAppTest, public ::testing::WithParamInterface<ProgressRow> {};

TEST_P(ProgressTest, ShowsValueOverMaximum) {
    LauncherApp& window = start();
    for (const auto& step : GetParam().steps) {
        step(window);
    }
    EXPECT_DOUBLE_EQ(window.progress_fraction(), GetParam().fraction);
    EXPECT_EQ(window.progress_max(), GetParam().max);
    const double shown = std::clamp(GetParam().fraction, 0.0, 1.0);
    EXPECT_EQ(window.progress_bar->value(), std::lround(shown * LauncherApp::progress_steps));
}

auto progress(int value) {
    return [value](LauncherApp& window) { window.update_progress(value); };
}
auto maximum(int value) {
    return [value](LauncherApp& window) { window.set_max_progress(value); };
}

INSTANTIATE_TEST_SUITE_P(
    Arithmetic, ProgressTest,
    ::testing::Values(
        ProgressRow{"HalfOfHundred", {progress(50)}, 0.5, 100},
        ProgressRow{"RealDivision", {maximum(120), progress(30)}, 0.25, 120},
        ProgressRow{"OneThird", {maximum(3), progress(1)}, 1.0 / 3.0, 3},
        ProgressRow{"ThreeOfThree", {maximum(3), progress(1), progress(3)}, 1.0, 3},
        ProgressRow{"MaximumAloneDoesNotMove", {progress(40), maximum(7)}, 0.4, 7},
        ProgressRow{"ZeroMaximumKeepsBar", {progress(20), maximum(0), progress(5)}, 0.2, 0},
        ProgressRow{"NegativeMaximumKeepsBar", {progress(20), maximum(-4), progress(5)}, 0.2, -4},
        ProgressRow{"AboveMaximumPassedOn", {maximum(10), progress(15)}, 1.5, 10}),
    [](const ::testing::TestParamInfo<ProgressRow>& info) { return info.param.name; });

TEST_F(LauncherAppTest, OneThirdIsShownAsAFraction) {
    LauncherApp& window = start();
    window.set_max_progress(3);
    window.update_progress(1);
    // Not a whole percent: the bar's range resolves a third.
    EXPECT_EQ(window.progress_bar->value(), 3333);
}

TEST_F(LauncherAppTest, FeedbackFromWorkerArrivesInOrderBeforeWorkerGoesOn) {
    LauncherApp& window = start();
    std::vector<QString> seen_by_worker;
    std::vector<double> fractions_seen;
    bool worker_done = false;
    QEventLoop loop;
    std::thread worker([&] {
        window.set_max_progress(20);
        for (int i = 1; i <= 20; ++i) {
            const QString text = QStringLiteral("단계 %1").arg(i);
            window.update_status(text);
            window.update_progress(i);
            // Each call returns only after the UI thread has applied it.
            seen_by_worker.push_back(window.dispatcher().run([&] { return window.status_var(); }));
            fractions_seen.push_back(
                window.dispatcher().run([&] { return window.progress_fraction(); }));
        }
        window.dispatcher().run([&] {
            worker_done = true;
            loop.quit();
        });
    });
    loop.exec();
    worker.join();
    ASSERT_TRUE(worker_done);
    ASSERT_EQ(seen_by_worker.size(), 20u);
    for (int i = 1; i <= 20; ++i) {
        EXPECT_EQ(seen_by_worker[i - 1], QStringLiteral("단계 %1").arg(i));
        EXPECT_DOUBLE_EQ(fractions_seen[i - 1], i / 20.0);
    }
    EXPECT_EQ(window.status_label->text(), "단계 20");
}

TEST_F(LauncherAppTest, DispatchPassesExceptionsBack) {
    LauncherApp& window = start();
    std::string message;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            window.dispatcher().run([]() -> int { throw std::runtime_error("화면 작업 실패"); });
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        window.dispatcher().run([&] { loop.quit(); });
    });
    loop.exec();
    worker.join();
    EXPECT_EQ(message, "화면 작업 실패");
}

TEST_F(LauncherAppTest, StatusLineIsOneLineOfPlainText) {
    LauncherApp& window = start();
    const int height = window.status_label->height();
    const QString long_text =
        QStringLiteral("<b>굵게</b> ") + QString(400, QChar('x')) + QStringLiteral("\n둘째 줄");
    window.update_status(long_text);
    EXPECT_EQ(window.status_label->text(), long_text);
    EXPECT_EQ(window.status_label->textFormat(), Qt::PlainText);
    EXPECT_FALSE(window.status_label->wordWrap());
    EXPECT_EQ(window.status_label->height(), height);
    EXPECT_EQ(window.status_label->width(), window.bottom_frame->width());
    EXPECT_EQ(window.size(), QSize(950, 650));
    // The beginning stays at the left edge: the text's first pixels are drawn there.
    const QImage image = window.status_label->grab().toImage();
    bool drawn_near_left = false;
    for (int x = 0; x < 12 && !drawn_near_left; ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(x, y).lightness() > 120) {
                drawn_near_left = true;
                break;
            }
        }
    }
    EXPECT_TRUE(drawn_near_left);
}

TEST_F(LauncherAppTest, EveryLabelShowsPlainText) {
    LauncherApp& window = start();
    for (QLabel* label : window.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
}

// Every character of every fixed text must be in the widget's own font, not left to a fallback
// that a machine may lack.
TEST_F(LauncherAppTest, KoreanTextsHaveGlyphs) {
    LauncherApp& window = start();
    std::vector<std::pair<QString, QFont>> texts;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        texts.emplace_back(label->text(), label->font());
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        texts.emplace_back(button->text(), button->font());
    }
    for (QLineEdit* entry : window.findChildren<QLineEdit*>()) {
        texts.emplace_back(entry->placeholderText(), entry->font());
    }
    for (QMenu* menu : window.findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            texts.emplace_back(action->text(), menu->font());
        }
    }
    int hangul = 0;
    for (const auto& [text, font] : texts) {
        const QRawFont raw_font = QRawFont::fromFont(font);
        ASSERT_TRUE(raw_font.isValid());
        for (const char32_t c : text.toUcs4()) {
            if (c == U'\n' || c == U' ') {
                continue;
            }
            hangul += (c >= 0xAC00 && c <= 0xD7A3) ? 1 : 0;
            EXPECT_TRUE(raw_font.supportsCharacter(c))
                << "no glyph for U+" << std::hex << static_cast<unsigned>(c) << " in \""
                << text.toStdString() << "\" with " << raw_font.familyName().toStdString();
        }
    }
    EXPECT_GT(hangul, 30);
}

// Closing the window while a worker waits for a dispatch ends the process; the probe is a
// launcher window whose worker loops on update_status until the window closes.
TEST(LauncherProcess, ClosingWhileWorkerWaitsEndsProcess) {
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(CLOSE_WHILE_WAITING_PROBE));
    // A bound on the wait only so that a hang cannot hang the suite.
    const bool finished = probe.waitForFinished(60000);
    if (!finished) {
        probe.kill();
        probe.waitForFinished();
    }
    const QString output = QString::fromUtf8(probe.readAllStandardOutput());
    ASSERT_TRUE(finished) << "the process did not end: " << output.toStdString();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << QString::fromUtf8(probe.readAllStandardError()).toStdString();
    EXPECT_TRUE(output.contains("closing while the worker waits")) << output.toStdString();
}

} // namespace
} // namespace corvane::app
