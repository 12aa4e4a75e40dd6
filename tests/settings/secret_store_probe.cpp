#include "settings/qt_keychain_secret_store.h"
#include "settings/settings_file.h"

#include <QCoreApplication>

#include <filesystem>
#include <iostream>
#include <string>

// Usage: secret_store_probe load|save MINECRAFT_DIR SERVICE
// Prints the console line of the settings store, if any, then "loaded email=... password=..."
// for a load; a save uses the password "probe-secret-password".
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::cerr << "usage: secret_store_probe load|save MINECRAFT_DIR SERVICE\n";
        return 2;
    }
    const std::string operation = argv[1];
    const std::filesystem::path minecraft_dir = argv[2];
    const std::filesystem::path config_file = minecraft_dir / "launcher_settings.json";
    corvane::settings::QtKeychainSecretStore store(argv[3]);
    corvane::settings::SettingsValues values;
    if (operation == "save") {
        values.remember_me = true;
        values.email = "probe@example.com";
        values.password = "probe-secret-password";
        corvane::settings::save_settings(minecraft_dir, config_file, values, store,
                                         corvane::settings::LineEnding::Lf, std::cout);
        return 0;
    }
    corvane::settings::load_settings(config_file, values, store, std::cout);
    std::cout << "loaded remember=" << values.remember_me << " email=" << values.email
              << " password=" << values.password << std::endl;
    return 0;
}
