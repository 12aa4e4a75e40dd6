#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::platform {

// An environment variable of this process as UTF-8 text, or nothing when it is not set. On
// Windows it is read as the system keeps it, in UTF-16, so a Korean folder name in it survives
// (the C library's getenv would give it in the ANSI code page).
//
// The launcher reads only these: APPDATA (Windows) and HOME (elsewhere) for the game folder, and
// JAVA_HOME and PATH to find an installed Java where the game version names no runtime for this
// system.
std::optional<std::string> environment_variable(const char* name);

// The user's home folder: HOME, or the account's own entry when HOME is unset or empty. Nothing
// on Windows, where the launcher's folder is found through APPDATA instead.
std::optional<std::string> home_folder();

// The process's working folder, or nothing when it cannot be read: a launcher started from a
// folder that was deleted since must still open its window.
std::optional<std::filesystem::path> working_folder();

} // namespace corvane::platform
