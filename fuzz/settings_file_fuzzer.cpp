// The settings file is read at every start and may have been edited by hand or cut short.
#include <sstream>

#include "fuzz_support.h"
#include "settings/secret_store.h"
#include "settings/settings_file.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = fuzz::scratch_directory() / "launcher_settings.json";
    fuzz::write_bytes(file, fuzz::as_text(data, size));

    settings::InMemorySecretStore store;
    store.save("player@example.org", "stored password");
    settings::SettingsValues loaded;
    std::ostringstream console;
    settings::load_settings(file, loaded, store, console);
    fuzz::require(console.str().find("stored password") == std::string::npos,
                  "the console never shows the stored password");

    // What was read is written back in the file's own form and reads the same again.
    fuzz::write_bytes(file, settings::settings_text(loaded, settings::LineEnding::Lf));
    settings::SettingsValues reloaded;
    std::ostringstream second_console;
    settings::load_settings(file, reloaded, store, second_console);
    fuzz::require(second_console.str().empty(), "a file the launcher wrote loads without failure");
    fuzz::require(reloaded.ram == loaded.ram, "ram survives a save and a load");
    fuzz::require(reloaded.remember_me == loaded.remember_me,
                  "remember_me survives a save and a load");
    if (loaded.remember_me)
        fuzz::require(reloaded.email == loaded.email, "a remembered e-mail survives");
    return 0;
}
