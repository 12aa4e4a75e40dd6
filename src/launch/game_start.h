#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "launch/game_library.h"
#include "launch/launch_feedback.h"
#include "launch/sign_in.h"
#include "platform/host_system.h"

namespace corvane::launch {

inline constexpr const char* game_version_number = "1.20.1";

// The text announcing Forge's installation: on the screen before any of Forge's work starts,
// also when the game version's installation brings Forge along.
std::string forge_install_status(const std::string& forge_version);

// The first id, in listing order, that holds "forge" in any letter case and "1.20.1" as it is.
std::optional<std::string> find_forge_id(const std::vector<std::string>& ids);

// An id was found and its folder is there: nothing to install.
bool installed_with_folder(const std::filesystem::path& game_dir,
                           const std::optional<std::string>& id);

// The first white-space separated word of the RAM choice, or "4" when there is none.
std::string heap_size_word(const std::string& ram_choice);

std::vector<std::string> game_jvm_arguments(const std::string& ram_gb,
                                            const std::filesystem::path& injector_path,
                                            const std::string& api_url,
                                            platform::SystemKind system);

// Quotes arguments into one Windows command line so that CommandLineToArgvW and the C runtime
// give back exactly the same elements.
std::string windows_command_line(const std::vector<std::string>& arguments);

// Starts the program command[0] with the other elements as its arguments, without a shell and
// without waiting; the child inherits the working directory, environment and standard streams.
void start_game_process(const std::vector<std::string>& command);

// The Forge lookup needs no sign-in: begun with the launch, it goes on beside the sign-in's
// requests (its connection to the mirror is then open for the installation), and the game
// steps take its answer instead of asking again. The library may go on to fetch ahead what the
// installation asks for first.
class ForgeLookupAhead {
public:
    ForgeLookupAhead(GameLibrary& library, std::string game_version,
                     std::filesystem::path game_dir);
    // Stops a lookup whose answer was not taken (the launch failed before it was needed), and
    // the fetches ahead, and waits for them to end, which a stopped transfer does within a
    // fraction of a second.
    ~ForgeLookupAhead();
    ForgeLookupAhead(const ForgeLookupAhead&) = delete;
    ForgeLookupAhead& operator=(const ForgeLookupAhead&) = delete;

    const std::string& game_version() const { return m_game_version; }
    // The lookup's answer, or its failure thrown; asked here when it could not be begun.
    std::optional<std::string> take();

private:
    void run();

    GameLibrary& m_library;
    std::string m_game_version;
    std::filesystem::path m_game_dir;
    std::stop_source m_stop;
    std::promise<std::optional<std::string>> m_told;
    std::future<std::optional<std::string>> m_answer;
    std::future<void> m_work;
};

struct GameStepsContext {
    GameLibrary& library;
    LaunchFeedback& feedback;
    std::filesystem::path minecraft_dir;
    std::string auth_server_base;
    std::function<void(const std::filesystem::path& mc_dir)> download_mods;
    std::function<void(const std::vector<std::string>& command)> start_process = start_game_process;
    platform::SystemKind system = platform::host_system().kind();
    // The lookup begun with the launch, if any.
    ForgeLookupAhead* forge_lookup_ahead = nullptr;
};

// Everything after the sign-in: Forge lookup, installation where needed, mods, JVM arguments,
// command, welcome text, full bar and the start of the game.
void run_game_steps(const GameStepsContext& context, const SignInResult& sign_in,
                    const std::filesystem::path& injector_path);

} // namespace corvane::launch
