#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/host_system.h"

namespace corvane::gameinstall {

struct JavaRequirement {
    std::string component; // e.g. "java-runtime-gamma"
    int major_version = 8;
};

// The version's "javaVersion", or Java 8 ("jre-legacy") for versions that name none.
JavaRequirement java_requirement(const nlohmann::json& version);

// runtime/<component>/<platform>/<component> inside the game directory: where a downloaded
// runtime lives.
std::filesystem::path runtime_home(const std::filesystem::path& game_directory,
                                   const std::string& component, const std::string& platform);

// The program that runs the game inside a Java home: bin/javaw.exe on Windows (no console
// window), jre.bundle/Contents/Home/bin/java on macOS when the home is a bundle, else bin/java.
std::filesystem::path java_in_home(const std::filesystem::path& home,
                                   const platform::HostSystem& os);

// The major version written in a Java home's "release" file ("17.0.15" -> 17, "1.8.0_202" -> 8).
std::optional<int> java_home_major_version(const std::filesystem::path& home);

// A Java of at least `minimum_major` found on the system: the one under `java_home` first,
// then the first suitable "java" along `path_list` (entries split by the OS's separator).
// Each candidate's major version is read from the "release" file of its home (links
// followed).
std::optional<std::filesystem::path> find_system_java(int minimum_major,
                                                      const std::string& java_home,
                                                      const std::string& path_list,
                                                      const platform::HostSystem& os);

// The Java that runs a version: its downloaded runtime when present, else a system Java of
// the required major version (JAVA_HOME, then PATH); else GameInstallError in Korean.
std::filesystem::path locate_java(const std::filesystem::path& game_directory,
                                  const JavaRequirement& requirement,
                                  const platform::HostSystem& os);

// Throws the GameInstallError (in Korean) for a computer with neither a runtime to download nor
// an installed Java of the required version; the runtime's installation ends the same way.
[[noreturn]] void no_java_anywhere(const JavaRequirement& requirement,
                                   const platform::HostSystem& os);

} // namespace corvane::gameinstall
