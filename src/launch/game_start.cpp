#include "launch/game_start.h"

#include "content/unicode_text.h"
#include "files/failure_text.h"
#include "files/partial_file.h"
#include "net/arrival_report.h"
#include "platform/process.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace corvane::launch {

namespace {

constexpr const char* text_checking_version = "최신 버전 정보 확인 중...";
constexpr const char* text_tuning_jvm = "JVM 최적화 파라미터 바인딩 및 런타임 조율 중...";
constexpr const char* text_forge_missing_after_install =
    "Forge 설치 로직이 완료되었으나, 해당 버전을 찾을 수 없습니다.";

bool contains_lower_forge(const std::string& id) {
    std::string lowered = id;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return lowered.find("forge") != std::string::npos;
}

// The status line as the game steps set it: the library's fetches that last tell their bytes
// after the text on the screen, whoever set it.
class GameStepsStatus {
public:
    explicit GameStepsStatus(LaunchFeedback& feedback) : m_feedback(feedback) {}

    void show(const std::string& text) {
        m_text = text;
        m_feedback.update_status(text);
    }
    void show_arriving(std::uint64_t bytes) {
        m_feedback.update_status(net::arriving_text(m_text, bytes));
    }

private:
    LaunchFeedback& m_feedback;
    std::string m_text;
};

} // namespace

std::string forge_install_status(const std::string& forge_version) {
    return "Forge " + forge_version + " 버전을 설치 중... (시간이 다소 소요될 수 있습니다)";
}

bool installed_with_folder(const std::filesystem::path& game_dir,
                           const std::optional<std::string>& id) {
    std::error_code error;
    return id && std::filesystem::exists(game_dir / "versions" / *id, error);
}

std::optional<std::string> find_forge_id(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        if (contains_lower_forge(id) && id.find(game_version_number) != std::string::npos)
            return id;
    }
    return std::nullopt;
}

std::string heap_size_word(const std::string& ram_choice) {
    const std::string word = content::first_word(ram_choice);
    return word.empty() ? "4" : word;
}

std::vector<std::string> game_jvm_arguments(const std::string& ram_gb,
                                            const std::filesystem::path& injector_path,
                                            const std::string& api_url,
                                            platform::SystemKind system) {
    std::vector<std::string> arguments{
        "-Xmx" + ram_gb + "G",
        "-Xms2G",
        "-javaagent:" + files::path_text(injector_path) + "=" + api_url,
    };
    if (system == platform::SystemKind::macos)
        arguments.push_back("-XstartOnFirstThread");
    return arguments;
}

std::string windows_command_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty())
            line += ' ';
        line += platform::quote_windows_argument(argument);
    }
    return line;
}

void start_game_process(const std::vector<std::string>& command) {
    if (command.empty())
        throw std::runtime_error("게임 실행 명령이 비어 있습니다.");
    try {
        platform::start_detached(command);
    } catch (const std::system_error& error) {
        throw std::runtime_error(files::with_detail(
            "게임을 시작하지 못했습니다. 게임 폴더의 자바 런타임이 손상되었거나 백신 프로그램이 "
            "막았을 수 있습니다",
            command.front() + ": " + files::describe_file_error(error.code())));
    }
}

ForgeLookupAhead::ForgeLookupAhead(GameLibrary& library, std::string game_version,
                                   std::filesystem::path game_dir)
    : m_library(library), m_game_version(std::move(game_version)), m_game_dir(std::move(game_dir)),
      m_answer(m_told.get_future()) {
    try {
        m_work = std::async(std::launch::async, [this] { run(); });
    } catch (const std::system_error&) {
        // No thread to spare: take() asks in its turn.
    }
}

ForgeLookupAhead::~ForgeLookupAhead() {
    if (m_work.valid()) {
        m_stop.request_stop();
        m_work.wait();
    }
}

void ForgeLookupAhead::run() {
    bool told = false;
    try {
        m_library.forge_lookup_ahead(m_game_version, m_game_dir, m_stop.get_token(),
                                     [&](const std::optional<std::string>& found) {
                                         m_told.set_value(found);
                                         told = true;
                                     });
    } catch (...) {
        if (!told)
            m_told.set_exception(std::current_exception());
        return;
    }
    if (!told)
        m_told.set_exception(std::make_exception_ptr(
            std::runtime_error(m_game_version + "에 해당하는 Forge 버전을 확인하지 못했습니다.")));
}

std::optional<std::string> ForgeLookupAhead::take() {
    if (!m_work.valid())
        return m_library.forge_lookup(m_game_version, {});
    return m_answer.get();
}

void run_game_steps(const GameStepsContext& context, const SignInResult& sign_in,
                    const std::filesystem::path& injector_path) {
    LaunchFeedback& feedback = context.feedback;
    GameStepsStatus status(feedback);
    const std::string version_number = game_version_number;
    const InstallerCallbacks callbacks{
        [&](const std::string& text) { status.show(text); },
        [&](int value) { feedback.update_progress(value); },
        [&](int value) { feedback.set_max_progress(value); },
        [&](std::uint64_t bytes) { status.show_arriving(bytes); },
    };
    const std::filesystem::path& game_dir = context.minecraft_dir;

    status.show(text_checking_version);
    ForgeLookupAhead* const ahead = context.forge_lookup_ahead;
    const auto forge_version = ahead && ahead->game_version() == version_number
                                   ? ahead->take()
                                   : context.library.forge_lookup(version_number, {});
    if (!forge_version || forge_version->empty())
        throw std::runtime_error(version_number + "에 해당하는 Forge 버전을 찾을 수 없습니다.");

    auto installed_version = find_forge_id(context.library.installed_version_ids(game_dir));
    if (!installed_with_folder(game_dir, installed_version)) {
        const auto ids = context.library.installed_version_ids(game_dir);
        if (std::find(ids.begin(), ids.end(), version_number) == ids.end()) {
            status.show("마인크래프트 순정 " + version_number + " 버전을 다운로드 중...");
            context.library.install_game_version(version_number, game_dir, callbacks);
            // The library lays the Forge it looked up over the game version in the same go:
            // an install that already happened is neither announced nor made again.
            installed_version = find_forge_id(context.library.installed_version_ids(game_dir));
        }
        if (!installed_with_folder(game_dir, installed_version)) {
            status.show(forge_install_status(*forge_version));
            context.library.install_forge_version(*forge_version, game_dir, callbacks);
            installed_version = find_forge_id(context.library.installed_version_ids(game_dir));
        }
    }
    if (!installed_version)
        throw std::runtime_error(text_forge_missing_after_install);

    context.download_mods(game_dir);

    status.show(text_tuning_jvm);
    const std::string api_url = yggdrasil_api_url(context.auth_server_base);
    std::string ram_gb = "4";
    try {
        ram_gb = heap_size_word(feedback.read_ram_choice());
    } catch (const std::exception&) {
        // The RAM choice has its own fallback: the launch goes on with 4 GB.
    }
    LaunchOptions options{sign_in.profile_name, sign_in.uuid, sign_in.access_token,
                          game_jvm_arguments(ram_gb, injector_path, api_url, context.system)};
    const auto command =
        context.library.build_launch_command(*installed_version, game_dir, options);

    status.show("반갑습니다, " + sign_in.profile_name + "님!");
    feedback.set_progress_full();
    context.start_process(command);
}

} // namespace corvane::launch
