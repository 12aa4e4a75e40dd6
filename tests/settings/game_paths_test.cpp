#include "files/partial_file.h"
#include "settings/game_paths.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvane::settings {
namespace {

struct PathRow {
    platform::SystemKind system;
    std::optional<std::string> app_data;
    std::optional<std::string> home;
    std::string minecraft_dir;
    std::string config_file;
};

// Rows print as the folder they should give, so test listings say what each checks.
void PrintTo(const PathRow& row, std::ostream* out) {
    *out << row.minecraft_dir;
}

class GamePathsTest : public ::testing::TestWithParam<PathRow> {};

TEST_P(GamePathsTest, FormsGameDirectoryAndSettingsPath) {
    const PathRow& row = GetParam();
    const GamePaths paths = game_paths(row.system, row.app_data, row.home);
    EXPECT_EQ(paths.minecraft_dir, row.minecraft_dir);
    EXPECT_EQ(paths.config_file, row.config_file);
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, GamePathsTest,
    ::testing::Values(
        PathRow{platform::SystemKind::other, std::nullopt, "/home/user",
                "/home/user/.minecraft_custom",
                "/home/user/.minecraft_custom/launcher_settings.json"},
        PathRow{platform::SystemKind::macos, std::nullopt, "/Users/user",
                "/Users/user/Library/Application Support/minecraft_custom",
                "/Users/user/Library/Application Support/minecraft_custom/"
                "launcher_settings.json"},
        PathRow{platform::SystemKind::windows, "C:\\Users\\user\\AppData\\Roaming", std::nullopt,
                "C:\\Users\\user\\AppData\\Roaming\\.minecraft_custom",
                "C:\\Users\\user\\AppData\\Roaming\\.minecraft_custom\\launcher_settings.json"},
        // The home directory does not matter on Windows, nor APPDATA elsewhere.
        PathRow{platform::SystemKind::windows, "D:\\데이터\\", "/home/user",
                "D:\\데이터\\.minecraft_custom",
                "D:\\데이터\\.minecraft_custom\\launcher_settings.json"},
        PathRow{platform::SystemKind::other, "C:\\ignored", "/home/사용자",
                "/home/사용자/.minecraft_custom",
                "/home/사용자/.minecraft_custom/launcher_settings.json"}));

struct MissingRow {
    platform::SystemKind system;
    std::optional<std::string> app_data;
    std::optional<std::string> home;
};

void PrintTo(const MissingRow& row, std::ostream* out) {
    *out << (row.system == platform::SystemKind::windows ? "windows" : "other")
         << " APPDATA=" << row.app_data.value_or("(unset)")
         << " home=" << row.home.value_or("(unset)");
}

class GamePathsMissingTest : public ::testing::TestWithParam<MissingRow> {};

TEST_P(GamePathsMissingTest, FailsWithMessage) {
    const MissingRow& row = GetParam();
    try {
        game_paths(row.system, row.app_data, row.home);
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Missing, GamePathsMissingTest,
    ::testing::Values(MissingRow{platform::SystemKind::windows, std::nullopt, "/home/user"},
                      MissingRow{platform::SystemKind::windows, "", "/home/user"},
                      MissingRow{platform::SystemKind::other, "C:\\x", std::nullopt},
                      MissingRow{platform::SystemKind::macos, std::nullopt, ""}));

TEST(GamePathsUtf8, PathConversionKeepsKorean) {
    const std::string text = "/home/사용자/.minecraft_custom";
    EXPECT_EQ(files::path_text(path_from_utf8(text)), text);
}

} // namespace
} // namespace corvane::settings
