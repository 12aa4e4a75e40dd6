#include "app/built_in_services.h"
#include "app/launcher_app.h"
#include "app/process_end.h"
#include "app/theme.h"
#include "platform/environment.h"
#include "platform/host_system.h"
#include "settings/game_paths.h"
#include "settings/system_secret_store.h"

#include <QApplication>
#include <QMessageBox>

#include <csignal>
#include <iostream>
#include <optional>
#include <string>

int main(int argc, char** argv) {
#if !defined(_WIN32)
    // A server that drops a connection must end that request, not the launcher.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QApplication application(argc, argv);
    corvane::app::apply_program_identity(application);

    namespace platform = corvane::platform;
    const platform::SystemKind system = platform::host_system().kind();
    const bool windows = system == platform::SystemKind::windows;
    corvane::settings::GamePaths paths;
    try {
        paths = corvane::settings::game_paths(
            system, windows ? platform::environment_variable("APPDATA") : std::nullopt,
            windows ? std::nullopt : platform::home_folder());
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
