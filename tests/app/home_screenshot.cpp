#include "app/launcher_app.h"
#include "settings/game_paths.h"
#include "settings/secret_store.h"
#include "unreachable_services.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <iostream>

// Usage: home_screenshot OUTPUT.png [home|settings]
// Renders a page as it looks at the first start.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: home_screenshot OUTPUT.png [home|settings]\n";
        return 2;
    }
    QTemporaryDir home;
    corvane::settings::InMemorySecretStore store;
    corvane::app::LauncherApp window(
        corvane::settings::game_paths(corvane::platform::SystemKind::other, std::nullopt,
                                      QDir(home.path()).absolutePath().toStdString()),
        store, unreachable_services());
    window.show_frame(argc == 3 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("home"));
    window.show();
    int result = 1;
    QTimer::singleShot(500, &window, [&] {
        result = window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
        application.quit();
    });
    application.exec();
    return result;
}
