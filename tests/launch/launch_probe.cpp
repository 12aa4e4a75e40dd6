// A whole launch without the window, in a process of its own, for the tests that kill one
// midway: the settings save, then what a press runs (the injector, the sign-in, the
// installation branch, the mods and the game command, printed instead of started).
//
// usage: launch_probe SERVER CA_FILE WORKING_DIR GAME_DIR EMAIL PASSWORD [STOP_AT]
// STOP_AT names a write that nothing outside the process can see ("settings", "runtime-unpack"):
// once part of it is written, the probe prints "stopped" and waits to be killed.
// Exit status 0 when the command was built, 1 when the launch reported a failure.

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "launch/installation_library.h"
#include "launch/launch_game.h"
#include "files/partial_file.h"
#include "settings/secret_store.h"
#include "settings/settings_file.h"

namespace {

using namespace corvane;

class PrintingFeedback : public launch::LaunchFeedback {
public:
    bool failed = false;

    void update_status(const std::string& text) override {
        std::cerr << "status: " << text << "\n";
    }
    void update_progress(int) override {}
    void set_max_progress(int) override {}
    void set_progress_full() override {}
    std::string read_ram_choice() override { return "2 GB"; }
    void show_error(const std::string&, const std::string& text) override {
        failed = true;
        std::cout << "error: " << text << std::endl;
    }
    void end_launch() override {}
};

bool stop_here(const std::string& stop_at, const std::filesystem::path& target) {
    if (stop_at == "settings")
        return target.filename() == "launcher_settings.json";
    if (stop_at == "runtime-unpack")
        return target.filename() == "java" && target.parent_path().filename() == "bin";
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::cerr << "usage: launch_probe SERVER CA_FILE WORKING_DIR GAME_DIR EMAIL PASSWORD "
                     "[STOP_AT]\n";
        return 2;
    }
    const std::string server = argv[1];
    net::ClientOptions options;
    options.ca_bundle = argv[2];
    const launch::LaunchSettings settings{server, server, argv[4], argv[3]};
    const std::string stop_at = argc > 7 ? argv[7] : "";
    if (!stop_at.empty())
        files::set_partial_write_observer(
            [stop_at](const std::filesystem::path&, const std::filesystem::path& target) {
                if (!stop_here(stop_at, target))
                    return;
                std::cout << "stopped" << std::endl;
                for (;;)
                    std::this_thread::sleep_for(std::chrono::seconds(1));
            });

    // The press saves the settings before the launch starts.
    settings::InMemorySecretStore secrets;
    settings::save_settings(settings.minecraft_dir,
                            settings.minecraft_dir / "launcher_settings.json",
                            {"2 GB", false, "", ""}, secrets, settings::LineEnding::Lf, std::cout);

    const net::HttpClient client(options);
    launch::InstallationLibrary library(options, server);
    PrintingFeedback feedback;
    bool command_built = false;
    launch::launch_game(client, settings, &library, feedback, argv[5], argv[6],
                        [&](const std::vector<std::string>& command) {
                            command_built = !command.empty();
                            std::cout << "command:";
                            for (const auto& word : command)
                                std::cout << " " << word;
                            std::cout << std::endl;
                        });
    return feedback.failed || !command_built ? 1 : 0;
}
