#include "platform/environment.h"
#include "platform/host_system.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace corvane::platform {
namespace {

constexpr const char* name = "CORVANE_ENVIRONMENT_TEST";

// Set the way the system itself keeps variables (UTF-16 on Windows), as a parent process or the
// user's settings would, not through the function under test's own library.
void set_by_the_system(const char* value) {
#ifdef _WIN32
    const std::string text(value);
    std::wstring wide(
        static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0)),
        L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    SetEnvironmentVariableW(L"CORVANE_ENVIRONMENT_TEST", wide.c_str());
#else
    setenv(name, value, 1);
#endif
}

void unset_by_the_system() {
#ifdef _WIN32
    SetEnvironmentVariableW(L"CORVANE_ENVIRONMENT_TEST", nullptr);
#else
    unsetenv(name);
#endif
}

TEST(EnvironmentVariable, GivesTheValueAsUtf8AndNothingWhenUnset) {
    const char* const values[] = {
        "C:\\Users\\사용자 이름\\AppData\\Roaming",
        "/home/플레이어/jdk-17:/usr/bin",
        "plain",
    };
    for (const char* value : values) {
        set_by_the_system(value);
        EXPECT_EQ(environment_variable(name), std::optional<std::string>(value)) << value;
    }
    unset_by_the_system();
    EXPECT_EQ(environment_variable(name), std::nullopt);
}

TEST(WorkingFolder, IsTheCurrentFolderAndNothingOnceThatFolderIsDeleted) {
    const std::filesystem::path before = std::filesystem::current_path();
    EXPECT_EQ(working_folder(), std::optional<std::filesystem::path>(before));
    if (host_system().kind() == SystemKind::windows)
        GTEST_SKIP() << "Windows keeps a process's working folder from being deleted";

    const std::filesystem::path doomed =
        std::filesystem::temp_directory_path() / "corvane-working-folder-test";
    std::filesystem::create_directories(doomed);
    std::filesystem::current_path(doomed);
    std::filesystem::remove(doomed);
    const auto folder = working_folder();
    std::filesystem::current_path(before);
    EXPECT_EQ(folder, std::nullopt);
}

} // namespace
} // namespace corvane::platform
