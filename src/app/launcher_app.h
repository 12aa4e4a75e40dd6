#pragma once

#include "app/launcher_services.h"
#include "app/ui_dispatcher.h"
#include "settings/game_paths.h"
#include "settings/secret_store.h"

#include <QMainWindow>
#include <QString>

#include <atomic>
#include <memory>
#include <string>

class QBoxLayout;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace corvane::app {

// The launcher's one window: the sidebar, the main area with the home and settings pages, and the
// bottom area with the status line and the progress bar. Owns every widget and UI variable.
class LauncherApp : public QMainWindow {
    Q_OBJECT

public:
    // Builds the window and loads the settings into it; creates nothing on disk. Needs the
    // QApplication and must run on its thread, which becomes the UI thread.
    LauncherApp(settings::GamePaths paths, settings::SecretStore& secret_store,
                std::shared_ptr<const LauncherServices> services, QWidget* parent = nullptr);
    // Workers may still be running: their pending and later dispatches are dropped.
    ~LauncherApp() override;

    void build_ui();
    void build_home_frame();
    void build_settings_frame();
    // "home" or "settings"; any other name is ignored.
    void show_frame(const QString& frame_name);
    void load_config();
    // Throws when MINECRAFT_DIR cannot be created; later failures are printed, not thrown.
    void save_config();

    // The feedback operations: callable from any thread, each applied and flushed at once. From a
    // worker they run on the UI thread and return once they are on the screen.
    void update_status(const QString& text);
    void update_progress(int value);
    void set_max_progress(int value);
    // Fills the bar directly, whatever progress_max holds.
    void set_progress_full();

    // Starts the notice worker, which fetches the notice once and shows it in news_label.
    void load_news();
    // The launch button's command.
    void start_launch_thread();
    // Brings the mods folder of `mc_dir` up to the community's mod list; runs on the launch
    // worker and reports through update_status.
    void download_mods(const std::string& mc_dir);
    // One launch with the texts copied at the press. The launch worker runs the same steps from
    // copies taken at the press, so it never reads the window's members.
    void launch_game(const std::string& username, const std::string& password);

    enum class LaunchLook { Idle, Launching };
    void set_launch_look(LaunchLook look);

    UiDispatcher& dispatcher() { return *m_dispatcher; }
    const settings::GamePaths& paths() const { return m_paths; }

    // UI variables; read them on the UI thread (workers go through dispatcher()).
    QString status_var() const { return m_status_var; }
    QString ram_var() const { return m_ram_var; }
    bool remember_var() const;
    int progress_max() const { return m_progress_max; }
    // The fraction that the bar was last set to, unclamped.
    double progress_fraction() const { return m_progress_fraction; }

    // Set on the UI thread when a launch starts, cleared by the launch worker when it ends.
    std::atomic<bool> is_launching{false};

    // Widgets, owned by the widget tree under the window.
    QFrame* sidebar_frame = nullptr;
    QLabel* logo_label = nullptr;
    QPushButton* btn_nav_home = nullptr;
    QPushButton* btn_nav_settings = nullptr;
    QFrame* main_frame = nullptr;
    QFrame* bottom_frame = nullptr;
    QLabel* status_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QFrame* home_frame = nullptr;
    QFrame* home_left = nullptr;
    QLabel* news_label = nullptr;
    QFrame* login_card = nullptr;
    QLineEdit* entry_email = nullptr;
    QLineEdit* entry_pw = nullptr;
    QCheckBox* check_remember = nullptr;
    QPushButton* btn_launch = nullptr;
    QFrame* settings_frame = nullptr;
    QPushButton* ram_option = nullptr;

    static constexpr int progress_steps = 10000;

signals:
    // Each text the status line takes, in order.
    void status_changed(const QString& text);

private:
    void set_ram_var(const QString& text);
    void choose_ram(const QString& choice);
    void set_nav_selected(QPushButton* button, bool selected);
    // Carries out pending layout and the redraw of `changed` now, without handling user input.
    void flush(QWidget* changed);

    settings::GamePaths m_paths;
    settings::SecretStore& m_secret_store;
    std::shared_ptr<const LauncherServices> m_services;
    std::shared_ptr<UiDispatcher> m_dispatcher;
    QString m_status_var;
    QString m_ram_var;
    int m_progress_max = 100;
    double m_progress_fraction = 0.0;
    QBoxLayout* m_page_area = nullptr;
};

} // namespace corvane::app
