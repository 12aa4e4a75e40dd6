// Saves a remembered login the way the launcher does (settings file and credential store) under
// $HOME, so that the start-up benchmark can start the launcher as a returning player.
#include <QCoreApplication>

#include <cstdlib>
#include <iostream>

#include "settings/game_paths.h"
#include "settings/qt_keychain_secret_store.h"
#include "settings/settings_file.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    using namespace corvane::settings;
    const char* home = std::getenv("HOME");
    const GamePaths paths =
        game_paths(corvane::platform::SystemKind::other, std::nullopt, std::string(home));
    QtKeychainSecretStore store;
    SettingsValues values;
    values.remember_me = true;
    values.email = "player@example.org";
    values.password = "bench-password";
    save_settings(path_from_utf8(paths.minecraft_dir), path_from_utf8(paths.config_file), values,
                  store, LineEnding::Lf, std::cout);
    return store.lookup(values.email) ? 0 : 1;
}
