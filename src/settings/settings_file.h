#pragma once

#include "settings/secret_store.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace corvane::settings {

// The window values that the settings file and the secret store are copied from and into.
struct SettingsValues {
    std::string ram = "4 GB";
    bool remember_me = false;
    std::string email;
    std::string password;
};

enum class LineEnding { Lf, CrLf };

// CR LF on Windows, LF elsewhere: how the platform writes text files.
LineEnding native_line_ending();

// The file's exact text: four members in fixed order, four-space indent, pure ASCII with
// lowercase \uXXXX escapes, no line break after the closing brace. The e-mail is written only
// while remember_me is set, the password never.
std::string settings_text(const SettingsValues& values, LineEnding line_ending);

// A JSON string literal in pure ASCII: quote, backslash and the five short escapes, every other
// character outside U+0020..U+007E as \uXXXX (surrogate pairs above U+FFFF), "/" as it is.
std::string json_string_literal(std::string_view utf8);

// Reads the settings file into `values`, step by step, so that a failure leaves the earlier steps
// in effect; a failure prints "런처 구성 데이터 로드 실패: {e}" on `console` and ends the load.
// No file (or a path that cannot be examined) changes nothing and prints nothing.
//
// A `ram` that is not a JSON string is applied as its compact JSON text (8 gives "8"); an
// `email` that is not a string ends the load as a failure once the remember box is ticked.
void load_settings(const std::filesystem::path& config_file, SettingsValues& values,
                   SecretStore& secret_store, std::ostream& console);

// Creates `minecraft_dir` with its parents, throwing std::runtime_error to the caller when that
// fails (nothing written, store untouched). Then writes the file beside its target and renames it
// into place, and then saves or removes the store's entry; a failure there prints
// "런처 구성 데이터 저장 오류: {e}" on `console` and ends the save. A failed write leaves the
// store untouched.
void save_settings(const std::filesystem::path& minecraft_dir,
                   const std::filesystem::path& config_file, const SettingsValues& values,
                   SecretStore& secret_store, LineEnding line_ending, std::ostream& console);

inline constexpr std::string_view load_failure_prefix = "런처 구성 데이터 로드 실패: ";
inline constexpr std::string_view save_failure_prefix = "런처 구성 데이터 저장 오류: ";

} // namespace corvane::settings
