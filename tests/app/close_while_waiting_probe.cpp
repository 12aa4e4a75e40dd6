#include "app/launcher_app.h"
#include "app/process_end.h"
#include "settings/game_paths.h"
#include "settings/secret_store.h"
#include "unreachable_services.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

// A launcher window whose worker never stops reporting: the window is closed while the worker is
// blocked in a dispatch, and the process must end as the real program's does.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QTemporaryDir home;
    corvane::settings::InMemorySecretStore store;
    corvane::app::LauncherApp window(
        corvane::settings::game_paths(corvane::platform::SystemKind::other, std::nullopt,
                                      QDir(home.path()).absolutePath().toStdString()),
        store, unreachable_services());
    window.show();

    std::atomic<int> posted{0};
    std::thread([&window, &posted] {
        for (int step = 0;; ++step) {
            ++posted;
            window.update_status(QStringLiteral("단계 %1").arg(step));
            window.update_progress(step % 100);
        }
    }).detach();

    QTimer::singleShot(200, &window, [&] {
        // The UI thread is busy here, so the worker's next dispatch cannot be carried out.
        while (posted.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::cout << "closing while the worker waits" << std::endl;
        window.close();
    });
    corvane::app::end_process(application.exec());
}
