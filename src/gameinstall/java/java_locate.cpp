#include "gameinstall/java/java_locate.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <regex>
#include <string_view>
#include <system_error>

#include "gameinstall/install_error.h"
#include "gameinstall/safe_path.h"
#include "gameinstall/system_names.h"
#include "platform/environment.h"

namespace corvane::gameinstall {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string getenv_text(const char* name) {
    return platform::environment_variable(name).value_or("");
}

std::optional<int> major_of(const std::string& version) {
    static const std::regex pattern(R"(^(\d+)(?:\.(\d+))?)");
    std::smatch match;
    if (!std::regex_search(version, match, pattern))
        return std::nullopt;
    // A number too large for an int is no Java we know: the candidate is passed over.
    auto number = [](const std::ssub_match& digits) -> std::optional<int> {
        int value = 0;
        const auto [end, error] =
            std::from_chars(&*digits.first, &*digits.first + digits.length(), value);
        if (error != std::errc() || end != &*digits.first + digits.length())
            return std::nullopt;
        return value;
    };
    auto major = number(match[1]);
    if (major && *major == 1 && match[2].matched)
        major = number(match[2]);
    return major;
}

std::string executable_name(const platform::HostSystem& os) {
    return os.name == "windows" ? "java.exe" : "java";
}

std::optional<fs::path> suitable_java(const fs::path& candidate, int minimum_major) {
    std::error_code error;
    if (!fs::is_regular_file(candidate, error))
        return std::nullopt;
    const fs::path real = fs::canonical(candidate, error);
    if (error)
        return std::nullopt;
    const auto major = java_home_major_version(real.parent_path().parent_path());
    if (!major || *major < minimum_major)
        return std::nullopt;
    return real;
}

} // namespace

void no_java_anywhere(const JavaRequirement& requirement, const platform::HostSystem& os) {
    const std::string major = std::to_string(requirement.major_version);
    throw GameInstallError("이 컴퓨터(" + os.name + " " + os.arch + ")에 맞는 자바 " + major +
                           " 런타임을 내려받을 수 없고, 설치된 자바 " + major +
                           " 이상도 찾지 못했습니다. 자바 " + major +
                           " 이상을 설치한 뒤 다시 시도해 주세요.");
}

JavaRequirement java_requirement(const json& version) {
    JavaRequirement requirement{"jre-legacy", 8};
    const auto java = version.find("javaVersion");
    if (java == version.end() || !java->is_object())
        return requirement;
    const char* const malformed = "버전 정보의 자바 버전(javaVersion)이 올바르지 않습니다.";
    if (auto component = java->find("component"); component != java->end()) {
        // It names folders of the game directory, so it must be one plain name.
        if (!component->is_string())
            throw GameInstallError(malformed);
        const auto& name = component->get_ref<const std::string&>();
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
            throw GameInstallError(malformed);
        requirement.component = name;
    }
    if (auto major = java->find("majorVersion"); major != java->end()) {
        // Whole numbers only, and ones a Java release could carry.
        if (!major->is_number_integer())
            throw GameInstallError(malformed);
        const bool in_range = major->is_number_unsigned() ? major->get<std::uint64_t>() - 1 < 1000
                                                          : major->get<std::int64_t>() >= 1 &&
                                                                major->get<std::int64_t>() <= 1000;
        if (!in_range)
            throw GameInstallError(malformed);
        requirement.major_version = major->get<int>();
    }
    return requirement;
}

fs::path runtime_home(const fs::path& game_directory, const std::string& component,
                      const std::string& platform) {
    const fs::path runtime = game_directory / "runtime";
    return join_inside(runtime, component + "/" + platform + "/" + component, "자바 런타임 이름");
}

fs::path java_in_home(const fs::path& home, const platform::HostSystem& os) {
    if (os.name == "windows")
        return home / "bin" / "javaw.exe";
    if (os.name == "osx") {
        const fs::path bundled = home / "jre.bundle" / "Contents" / "Home" / "bin" / "java";
        std::error_code error;
        if (fs::exists(bundled, error))
            return bundled;
    }
    return home / "bin" / "java";
}

std::optional<int> java_home_major_version(const fs::path& home) {
    std::ifstream in(home / "release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("JAVA_VERSION=", 0) != 0)
            continue;
        std::string value = line.substr(13);
        if (!value.empty() && value.front() == '"')
            value = value.substr(1);
        return major_of(value);
    }
    return std::nullopt;
}

std::optional<fs::path> find_system_java(int minimum_major, const std::string& java_home,
                                         const std::string& path_list,
                                         const platform::HostSystem& os) {
    const std::string name = executable_name(os);
    if (!java_home.empty())
        if (auto found = suitable_java(fs::u8path(java_home) / "bin" / name, minimum_major))
            return found;
    const char separator = os.name == "windows" ? ';' : ':';
    std::size_t start = 0;
    while (start <= path_list.size()) {
        std::size_t end = path_list.find(separator, start);
        if (end == std::string::npos)
            end = path_list.size();
        const std::string directory = path_list.substr(start, end - start);
        if (!directory.empty())
            if (auto found = suitable_java(fs::u8path(directory) / name, minimum_major))
                return found;
        start = end + 1;
    }
    return std::nullopt;
}

fs::path locate_java(const fs::path& game_directory, const JavaRequirement& requirement,
                     const platform::HostSystem& os) {
    if (const auto platform = runtime_platform(os)) {
        const fs::path java =
            java_in_home(runtime_home(game_directory, requirement.component, *platform), os);
        std::error_code error;
        if (fs::is_regular_file(java, error))
            return java;
    }
    if (auto system = find_system_java(requirement.major_version, getenv_text("JAVA_HOME"),
                                       getenv_text("PATH"), os)) {
        // The game wants the console-less launcher on Windows when the JDK has one.
        if (os.name == "windows") {
            const fs::path windowed = system->parent_path() / "javaw.exe";
            std::error_code error;
            if (fs::is_regular_file(windowed, error))
                return windowed;
        }
        return *system;
    }
    no_java_anywhere(requirement, os);
}

} // namespace corvane::gameinstall
