#include "app/launcher_app.h"
#include "app/notice_label.h"

#include "app/theme.h"
#include "app/window_launch_feedback.h"
#include "content/mod_sync.h"
#include "content/notice.h"
#include "launch/launch_game.h"
#include "settings/settings_file.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <iostream>
#include <optional>
#include <system_error>
#include <thread>

namespace corvane::app {

namespace {

const QString window_title = QStringLiteral("Corvane Minecraft Launcher");
const QString welcome_text = QStringLiteral("환영합니다! 런처가 준비되었습니다.");
const QString initial_ram = QStringLiteral("4 GB");
const QString launch_text_idle = QStringLiteral("게임 실행");
const QString launch_text_launching = QStringLiteral("실행 준비 중...");
const QString input_error_title = QStringLiteral("입력 오류");
const QString input_error_text = QStringLiteral("이메일과 비밀번호를 정확히 기입하십시오.");
const QStringList ram_choices = {QStringLiteral("2 GB"),  QStringLiteral("4 GB"),
                                 QStringLiteral("6 GB"),  QStringLiteral("8 GB"),
                                 QStringLiteral("12 GB"), QStringLiteral("16 GB")};

// Every fixed text of the window, to check that the default font can draw it.
const QString all_ui_texts = QStringLiteral(
    "CORVANE LAUNCHER 홈 설정 환영합니다! 런처가 준비되었습니다. 최신 소식 공지사항을 불러오는 "
    "중... 계정 로그인 이메일 비밀번호 로그인 정보 저장 게임 실행 런처 설정 최대 RAM 할당량 "
    "(-Xmx) 2 4 6 8 12 16 GB");

// Places `widget` in `layout` with margins outside it, like a packed child; without an
// alignment it fills the strip across the layout's direction.
void pack(QBoxLayout* layout, QWidget* widget, QMargins margins, Qt::Alignment alignment = {},
          int stretch = 0) {
    auto* cell = new QVBoxLayout;
    cell->setContentsMargins(margins);
    cell->setSpacing(0);
    cell->addWidget(widget, 0, alignment);
    layout->addLayout(cell, stretch);
}

QFrame* make_frame(QWidget* parent, const char* name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setAttribute(Qt::WA_StyledBackground, true);
    return frame;
}

QLabel* make_label(QWidget* parent, const QString& text, int pixel_size, QFont::Weight weight) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui_font(pixel_size, weight));
    return label;
}

QBoxLayout* bare_layout(QBoxLayout::Direction direction, QWidget* parent) {
    auto* layout = new QBoxLayout(direction, parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace

LauncherApp::LauncherApp(settings::GamePaths paths, settings::SecretStore& secret_store,
                         std::shared_ptr<const LauncherServices> services, QWidget* parent)
    : QMainWindow(parent), m_paths(std::move(paths)), m_secret_store(secret_store),
      m_services(std::move(services)), m_dispatcher(std::make_shared<UiDispatcher>(this)) {
    setWindowTitle(window_title);
    // The application's icon when the program set one: one icon whose sizes are decoded once
    // (two copies cost 0.4 MiB of written memory at start).
    setWindowIcon(QApplication::windowIcon().isNull() ? launcher_icon()
                                                      : QApplication::windowIcon());
    setFixedSize(950, 650);

    auto& application = *qobject_cast<QApplication*>(QCoreApplication::instance());
    apply_dark_green_theme(application);
    ensure_hangul_font(application, all_ui_texts);

    m_status_var = welcome_text;
    m_ram_var = initial_ram;
    m_progress_max = 100;
    is_launching = false;

    build_ui();
    load_config();
    load_news();
}

LauncherApp::~LauncherApp() {
    m_dispatcher->close();
}

void LauncherApp::build_ui() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central_widget"));
    setCentralWidget(central);
    auto* window_layout = bare_layout(QBoxLayout::LeftToRight, central);

    sidebar_frame = make_frame(central, "sidebar_frame");
    sidebar_frame->setFixedWidth(200);
    window_layout->addWidget(sidebar_frame);
    auto* sidebar_layout = bare_layout(QBoxLayout::TopToBottom, sidebar_frame);

    logo_label = make_label(sidebar_frame, QStringLiteral("CORVANE\nLAUNCHER"), 22, QFont::Bold);
    logo_label->setObjectName(QStringLiteral("logo_label"));
    logo_label->setAlignment(Qt::AlignCenter);
    pack(sidebar_layout, logo_label, {0, 40, 0, 30}, Qt::AlignHCenter);

    const auto make_nav_button = [this](const QString& text, const char* name) {
        auto* button = new QPushButton(text, sidebar_frame);
        button->setObjectName(QString::fromLatin1(name));
        button->setProperty("navigation", true);
        button->setProperty("selected", false);
        button->setFixedHeight(45);
        button->setFont(ui_font(14, QFont::Bold));
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    btn_nav_home = make_nav_button(QStringLiteral("홈"), "btn_nav_home");
    set_nav_selected(btn_nav_home, true);
    connect(btn_nav_home, &QPushButton::clicked, this,
            [this] { show_frame(QStringLiteral("home")); });
    pack(sidebar_layout, btn_nav_home, {15, 5, 15, 5});

    btn_nav_settings = make_nav_button(QStringLiteral("설정"), "btn_nav_settings");
    connect(btn_nav_settings, &QPushButton::clicked, this,
            [this] { show_frame(QStringLiteral("settings")); });
    pack(sidebar_layout, btn_nav_settings, {15, 5, 15, 5});
    sidebar_layout->addStretch(1);

    main_frame = make_frame(central, "main_frame");
    window_layout->addWidget(main_frame, 1);
    auto* main_layout = bare_layout(QBoxLayout::TopToBottom, main_frame);

    // The pages go above the bottom area, which keeps its own height.
    m_page_area = bare_layout(QBoxLayout::TopToBottom, nullptr);
    m_page_area->setContentsMargins(20, 20, 20, 20);
    main_layout->addLayout(m_page_area, 1);

    bottom_frame = make_frame(main_frame, "bottom_frame");
    pack(main_layout, bottom_frame, {25, 25, 25, 25});
    auto* bottom_layout = bare_layout(QBoxLayout::TopToBottom, bottom_frame);

    status_label = make_label(bottom_frame, m_status_var, 13, QFont::Normal);
    status_label->setObjectName(QStringLiteral("status_label"));
    status_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status_label->setWordWrap(false);
    // One line whatever the text: a long status is cut at the right edge, never wrapped, and
    // never widens the window.
    status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    status_label->setFixedHeight(QFontMetrics(status_label->font()).height());
    pack(bottom_layout, status_label, {0, 0, 0, 5});

    progress_bar = new QProgressBar(bottom_frame);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setRange(0, progress_steps);
    progress_bar->setTextVisible(false);
    progress_bar->setFixedHeight(12);
    bottom_layout->addWidget(progress_bar);

    progress_bar->setValue(0);
    m_progress_fraction = 0.0;
    build_home_frame();
    build_settings_frame();
    show_frame(QStringLiteral("home"));
}

void LauncherApp::build_home_frame() {
    home_frame = make_frame(main_frame, "home_frame");
    home_frame->hide();
    m_page_area->addWidget(home_frame, 1);
    auto* home_layout = bare_layout(QBoxLayout::LeftToRight, home_frame);

    home_left = make_frame(home_frame, "home_left");
    pack(home_layout, home_left, {10, 10, 10, 10}, {}, 1);
    auto* left_layout = bare_layout(QBoxLayout::TopToBottom, home_left);

    auto* news_title = make_label(home_left, QStringLiteral("최신 소식"), 20, QFont::Bold);
    news_title->setObjectName(QStringLiteral("news_title"));
    pack(left_layout, news_title, {0, 10, 0, 20}, Qt::AlignLeft | Qt::AlignTop);

    news_label = new NoticeLabel(QStringLiteral("공지사항을 불러오는 중..."), home_left);
    news_label->setTextFormat(Qt::PlainText);
    news_label->setFont(ui_font(14, QFont::Normal));
    news_label->setObjectName(QStringLiteral("news_label"));
    news_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    news_label->setWordWrap(true);
    news_label->setMaximumWidth(420);
    // The notice takes the rest of the panel and is cut at its lower edge instead of growing it.
    news_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    left_layout->addWidget(news_label, 1);

    login_card = make_frame(home_frame, "login_card");
    login_card->setFixedWidth(300);
    pack(home_layout, login_card, {10, 10, 10, 10});
    auto* card_layout = bare_layout(QBoxLayout::TopToBottom, login_card);

    auto* login_title = make_label(login_card, QStringLiteral("계정 로그인"), 18, QFont::Bold);
    login_title->setObjectName(QStringLiteral("login_title"));
    pack(card_layout, login_title, {0, 40, 0, 20}, Qt::AlignHCenter);

    const auto make_entry = [this](const QString& placeholder, const char* name) {
        auto* entry = new QLineEdit(login_card);
        entry->setObjectName(QString::fromLatin1(name));
        entry->setPlaceholderText(placeholder);
        entry->setFixedSize(250, 40);
        entry->setFont(ui_font(14, QFont::Normal));
        return entry;
    };
    entry_email = make_entry(QStringLiteral("이메일"), "entry_email");
    pack(card_layout, entry_email, {0, 10, 0, 10}, Qt::AlignHCenter);
    entry_pw = make_entry(QStringLiteral("비밀번호"), "entry_pw");
    entry_pw->setEchoMode(QLineEdit::Password);
    pack(card_layout, entry_pw, {0, 10, 0, 10}, Qt::AlignHCenter);

    check_remember = new QCheckBox(QStringLiteral("로그인 정보 저장"), login_card);
    check_remember->setObjectName(QStringLiteral("check_remember"));
    check_remember->setFont(ui_font(13, QFont::Normal));
    check_remember->setChecked(false);
    pack(card_layout, check_remember, {25, 10, 25, 10}, Qt::AlignLeft);
    card_layout->addStretch(1);

    btn_launch = new QPushButton(QStringLiteral("게임 실행"), login_card);
    btn_launch->setObjectName(QStringLiteral("btn_launch"));
    btn_launch->setFixedSize(250, 50);
    btn_launch->setFont(ui_font(16, QFont::Bold));
    btn_launch->setCursor(Qt::PointingHandCursor);
    btn_launch->setProperty("launching", false);
    connect(btn_launch, &QPushButton::clicked, this, &LauncherApp::start_launch_thread);
    pack(card_layout, btn_launch, {0, 30, 0, 30}, Qt::AlignHCenter);
}

void LauncherApp::build_settings_frame() {
    settings_frame = make_frame(main_frame, "settings_frame");
    settings_frame->hide();
    m_page_area->addWidget(settings_frame, 1);
    auto* page_layout = bare_layout(QBoxLayout::TopToBottom, settings_frame);

    auto* settings_title = make_label(settings_frame, QStringLiteral("런처 설정"), 20, QFont::Bold);
    settings_title->setObjectName(QStringLiteral("settings_title"));
    pack(page_layout, settings_title, {0, 10, 0, 20}, Qt::AlignLeft | Qt::AlignTop);

    auto* ram_group = make_frame(settings_frame, "ram_group");
    pack(page_layout, ram_group, {5, 10, 5, 10});
    page_layout->addStretch(1);
    auto* group_layout = bare_layout(QBoxLayout::LeftToRight, ram_group);

    auto* ram_label =
        make_label(ram_group, QStringLiteral("최대 RAM 할당량 (-Xmx)"), 14, QFont::Bold);
    ram_label->setObjectName(QStringLiteral("ram_label"));
    pack(group_layout, ram_label, {20, 20, 20, 20}, Qt::AlignVCenter);
    group_layout->addStretch(1);

    // An option menu: the button shows ram_var, whatever it holds, and offers the six choices.
    ram_option = new QPushButton(m_ram_var, ram_group);
    ram_option->setObjectName(QStringLiteral("ram_option"));
    ram_option->setFont(ui_font(14, QFont::Normal));
    auto* menu = new QMenu(ram_option);
    menu->setFont(ui_font(14, QFont::Normal));
    for (const QString& choice : ram_choices) {
        QAction* action = menu->addAction(choice);
        connect(action, &QAction::triggered, this, [this, choice] { choose_ram(choice); });
    }
    ram_option->setMenu(menu);
    pack(group_layout, ram_option, {20, 20, 20, 20}, Qt::AlignVCenter);
}

void LauncherApp::show_frame(const QString& frame_name) {
    QFrame* shown = nullptr;
    QFrame* hidden = nullptr;
    if (frame_name == QStringLiteral("home")) {
        shown = home_frame;
        hidden = settings_frame;
    } else if (frame_name == QStringLiteral("settings")) {
        shown = settings_frame;
        hidden = home_frame;
    } else {
        return;
    }
    hidden->hide();
    shown->show();
    set_nav_selected(btn_nav_home, shown == home_frame);
    set_nav_selected(btn_nav_settings, shown == settings_frame);
}

void LauncherApp::load_config() {
    settings::SettingsValues values;
    values.ram = m_ram_var.toStdString();
    values.remember_me = remember_var();
    values.email = entry_email->text().toStdString();
    values.password = entry_pw->text().toStdString();
    settings::load_settings(settings::path_from_utf8(m_paths.config_file), values, m_secret_store,
                            std::cout);
    // Setting the menu's variable here runs no command: loading never saves.
    set_ram_var(QString::fromStdString(values.ram));
    check_remember->setChecked(values.remember_me);
    entry_email->setText(QString::fromStdString(values.email));
    entry_pw->setText(QString::fromStdString(values.password));
}

void LauncherApp::save_config() {
    settings::SettingsValues values;
    values.ram = m_ram_var.toStdString();
    values.remember_me = remember_var();
    values.email = entry_email->text().toStdString();
    values.password = entry_pw->text().toStdString();
    settings::save_settings(settings::path_from_utf8(m_paths.minecraft_dir),
                            settings::path_from_utf8(m_paths.config_file), values, m_secret_store,
                            settings::native_line_ending(), std::cout);
}

void LauncherApp::update_status(const QString& text) {
    m_dispatcher->run([this, text] {
        m_status_var = text;
        status_label->setText(text);
        flush(status_label);
        emit status_changed(text);
    });
}

void LauncherApp::update_progress(int value) {
    m_dispatcher->run([this, value] {
        if (m_progress_max > 0) {
            m_progress_fraction = static_cast<double>(value) / m_progress_max;
            const double clamped = std::clamp(m_progress_fraction, 0.0, 1.0);
            progress_bar->setValue(static_cast<int>(std::lround(clamped * progress_steps)));
        }
        flush(progress_bar);
    });
}

void LauncherApp::set_max_progress(int value) {
    m_dispatcher->run([this, value] {
        m_progress_max = value;
        flush(progress_bar);
    });
}

void LauncherApp::set_progress_full() {
    m_dispatcher->run([this] {
        m_progress_fraction = 1.0;
        progress_bar->setValue(progress_steps);
        flush(progress_bar);
    });
}

namespace {

// What one launch needs, copied on the UI thread at the press: the worker never reads the
// window's members, and touches the window itself only inside dispatched tasks, which are
// dropped once the window is gone.
struct LaunchWorker {
    std::shared_ptr<const LauncherServices> services;
    std::shared_ptr<UiDispatcher> dispatcher;
    std::filesystem::path minecraft_dir;
    LauncherApp* window;

    void download_mods(const std::filesystem::path& mc_dir) const {
        WindowLaunchFeedback feedback(window, dispatcher);
        content::download_mods(services->http, services->file_server_base, mc_dir,
                               [&](const std::string& text) { feedback.update_status(text); });
    }

    void launch_game(const std::string& username, const std::string& password) const {
        WindowLaunchFeedback feedback(window, dispatcher);
        const launch::LaunchSettings launch_settings{services->file_server_base,
                                                     services->auth_server_base, minecraft_dir,
                                                     services->working_dir};
        launch::launch_game(services->http, launch_settings, services->game_library.get(), feedback,
                            username, password);
    }
};

} // namespace

void LauncherApp::load_news() {
    // The worker keeps its own references, so it can outlive the window without touching it:
    // once the window is gone its dispatch is simply dropped.
    // The request waits for the event loop's first turn, by which the window is on its way to
    // the screen: loading the network libraries and setting up TLS beside the window's own
    // start would hold up its first frame (they share the dynamic loader's lock and, on small
    // machines, the processor). A second at most, should the loop be slow to come.
    auto loop_running = std::make_shared<std::promise<void>>();
    QTimer::singleShot(0, this, [loop_running] { loop_running->set_value(); });
    try {
        std::thread([this, services = m_services, dispatcher = m_dispatcher,
                     window_up = loop_running->get_future()]() mutable {
            // A window gone before that turn takes its timer, and so the promise, with it:
            // nobody is left to show a notice, and no request is begun while the process may
            // be ending.
            if (window_up.wait_for(std::chrono::seconds(1)) == std::future_status::ready) {
                try {
                    window_up.get();
                } catch (const std::future_error&) {
                    return;
                }
            }
            if (dispatcher->closed())
                return;
            const QString text = QString::fromStdString(
                content::fetch_notice(services->http, services->file_server_base));
            try {
                dispatcher->run([this, text] { news_label->setText(text); });
            } catch (const std::exception&) {
                // The window closed before the notice arrived.
            }
        }).detach();
    } catch (const std::system_error& failure) {
        news_label->setText(QString::fromStdString(
            std::string(content::notice_fetch_failed_prefix) + failure.what()));
    }
}

void LauncherApp::start_launch_thread() {
    if (is_launching) {
        return;
    }
    const std::string email = entry_email->text().toStdString();
    const std::string pw = entry_pw->text().toStdString();
    if (email.empty() || pw.empty()) {
        QMessageBox box(QMessageBox::Warning, input_error_title, input_error_text, QMessageBox::Ok,
                        this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    is_launching = true;
    set_launch_look(LaunchLook::Launching);
    try {
        save_config();
    } catch (const std::exception& failure) {
        // The game folder could not be made: the press ends here and the window stays idle.
        std::cout << settings::save_failure_prefix << failure.what() << std::endl;
        is_launching = false;
        set_launch_look(LaunchLook::Idle);
        return;
    }
    const LaunchWorker worker{m_services, m_dispatcher,
                              settings::path_from_utf8(m_paths.minecraft_dir), this};
    try {
        std::thread([worker, email, pw] { worker.launch_game(email, pw); }).detach();
    } catch (const std::system_error& failure) {
        update_status(
            QString::fromStdString(std::string(launch::error_status_prefix) +
                                   "작업 스레드를 시작하지 못했습니다: " + failure.what()));
        is_launching = false;
        set_launch_look(LaunchLook::Idle);
    }
}

void LauncherApp::download_mods(const std::string& mc_dir) {
    LaunchWorker{m_services, m_dispatcher, settings::path_from_utf8(m_paths.minecraft_dir), this}
        .download_mods(settings::path_from_utf8(mc_dir));
}

void LauncherApp::launch_game(const std::string& username, const std::string& password) {
    LaunchWorker{m_services, m_dispatcher, settings::path_from_utf8(m_paths.minecraft_dir), this}
        .launch_game(username, password);
}

void LauncherApp::set_launch_look(LaunchLook look) {
    const bool launching = look == LaunchLook::Launching;
    btn_launch->setEnabled(!launching);
    btn_launch->setText(launching ? launch_text_launching : launch_text_idle);
    // The fill colours of both looks live in the style sheet, keyed on this property.
    btn_launch->setProperty("launching", launching);
    btn_launch->style()->unpolish(btn_launch);
    btn_launch->style()->polish(btn_launch);
    btn_launch->update();
}

bool LauncherApp::remember_var() const {
    return check_remember->isChecked();
}

void LauncherApp::set_ram_var(const QString& text) {
    m_ram_var = text;
    ram_option->setText(text);
}

void LauncherApp::choose_ram(const QString& choice) {
    set_ram_var(choice);
    try {
        save_config();
    } catch (const std::exception& failure) {
        // The game folder could not be created: nothing was written; the menu keeps working.
        std::cout << settings::save_failure_prefix << failure.what() << std::endl;
    }
}

void LauncherApp::set_nav_selected(QPushButton* button, bool selected) {
    button->setProperty("selected", selected);
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

void LauncherApp::flush(QWidget* changed) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    changed->repaint();
}

} // namespace corvane::app
