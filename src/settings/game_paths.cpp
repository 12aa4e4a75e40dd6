#include "settings/game_paths.h"

#include <stdexcept>

namespace corvane::settings {

namespace {

constexpr const char* config_file_name = "launcher_settings.json";

std::string join(const std::string& directory, const std::string& name, char separator) {
    if (!directory.empty() && directory.back() == separator) {
        return directory + name;
    }
    return directory + separator + name;
}

} // namespace

GamePaths game_paths(platform::SystemKind system, const std::optional<std::string>& app_data,
                     const std::optional<std::string>& home) {
    GamePaths paths;
    if (system == platform::SystemKind::windows) {
        if (!app_data || app_data->empty()) {
            throw std::runtime_error(
                "APPDATA 환경 변수가 설정되어 있지 않아 게임 폴더의 위치를 정할 수 없습니다.");
        }
        paths.minecraft_dir = join(*app_data, ".minecraft_custom", '\\');
        paths.config_file = join(paths.minecraft_dir, config_file_name, '\\');
        return paths;
    }
    if (!home || home->empty()) {
        throw std::runtime_error("홈 폴더를 찾을 수 없어 게임 폴더의 위치를 정할 수 없습니다.");
    }
    if (system == platform::SystemKind::macos) {
        paths.minecraft_dir = join(*home, "Library/Application Support/minecraft_custom", '/');
    } else {
        paths.minecraft_dir = join(*home, ".minecraft_custom", '/');
    }
    paths.config_file = join(paths.minecraft_dir, config_file_name, '/');
    return paths;
}

std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

} // namespace corvane::settings
