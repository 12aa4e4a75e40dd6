#include "app/built_in_services.h"
#include "app/launcher_app.h"
#include "app/process_end.h"
#include "platform/environment.h"
#include "settings/game_paths.h"
#include "settings/system_secret_store.h"

#include <QApplication>
#include <QMessageBox>

#include <csignal>
#include <iostream>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

std::optional<std::string> app_data() {
    return corvane::platform::environment_variable("APPDATA");
}

std::optional<std::string> home_directory() {
#if defined(_WIN32)
    return std::nullopt;
#else
    if (const auto home = corvane::platform::environment_variable("HOME"); home && !home->empty()) {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) {
        return std::string(entry->pw_dir);
    }
    return std::nullopt;
#endif
}

} // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
    // A server that drops a connection must end that request, not the launcher.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QApplication application(argc, argv);

    const auto platform = corvane::settings::current_platform();
    corvane::settings::GamePaths paths;
    try {
        paths = corvane::settings::game_paths(
            platform, platform == corvane::settings::Platform::Windows ? app_data() : std::nullopt,
            platform == corvane::settings::Platform::Windows ? std::nullopt : home_directory());
    } catch (const std::exception& failure) {
        const QString text = QString::fromUtf8(failure.what());
        std::cerr << failure.what() << std::endl;
        QMessageBox::critical(nullptr, QStringLiteral("Corvane Minecraft Launcher"), text);
        return 1;
    }

    const auto secret_store = corvane::settings::make_system_secret_store();
    corvane::app::LauncherApp window(paths, *secret_store, corvane::app::built_in_services());
    window.show();
    corvane::app::end_process(application.exec());
}
