#include "settings/settings_file.h"

#include "files/outside_json.h"
#include "settings/game_paths.h"
#include "settings/password_codec.h"

#include "files/partial_file.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace corvane::settings {

namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

void append_unicode_escape(std::string& out, std::uint32_t code_unit) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(code_unit));
    out += buffer;
}

// Decodes one UTF-8 sequence at `i`; an ill-formed byte gives U+FFFD and advances by one.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4
                                                 : 0;
    if (length == 0 || i + length > text.size() || !is_valid_utf8(text.substr(i, length))) {
        ++i;
        return 0xFFFD;
    }
    std::uint32_t code_point = length == 1   ? lead
                               : length == 2 ? lead & 0x1F
                               : length == 3 ? lead & 0x0F
                                             : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    return code_point;
}

bool is_truthy(const nlohmann::json& value) {
    if (value.is_null()) {
        return false;
    }
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0.0;
    }
    if (value.is_string()) {
        return !value.get_ref<const std::string&>().empty();
    }
    if (value.is_array() || value.is_object()) {
        return !value.empty();
    }
    return true;
}

std::string as_text(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// The launcher writes a few hundred bytes; a file far larger is not its own and is not read.
constexpr std::uintmax_t settings_file_limit = 1024 * 1024;

std::string read_whole_file(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        throw std::runtime_error("설정 파일 자리에 폴더가 있습니다: " + files::path_text(path));
    }
    if (const auto size = std::filesystem::file_size(path, error);
        !error && size > settings_file_limit) {
        throw std::runtime_error("설정 파일이 너무 큽니다: " + files::path_text(path));
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("설정 파일을 열 수 없습니다: " + files::path_text(path));
    }
    std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        throw std::runtime_error("설정 파일을 읽을 수 없습니다: " + files::path_text(path));
    }
    return content;
}

nlohmann::json parse_settings(const std::string& content) {
    // The JSON reader would skip a byte-order mark silently; the file must not carry one.
    if (content.starts_with(utf8_bom)) {
        throw std::runtime_error("설정 파일이 바이트 순서 표식(BOM)으로 시작합니다");
    }
    if (!is_valid_utf8(content)) {
        throw std::runtime_error("설정 파일이 올바른 UTF-8 텍스트가 아닙니다");
    }
    try {
        return files::parse_outside_json(content);
    } catch (const files::JsonError& error) {
        // The reader's message names only the position, never the text there (which may be
        // the stored password).
        throw std::runtime_error(std::string("설정 파일을 읽을 수 없습니다: ") + error.what());
    }
}

// Flushed before and after the rename: a power loss leaves the old settings or the new ones,
// never an empty file.
void write_beside_and_rename(const std::filesystem::path& target, const std::string& text) {
    files::sweep_partial_files(target.parent_path(), files::SweepDepth::this_folder);
    try {
        files::write_whole_file(target, text, files::Durability::flushed);
    } catch (const std::system_error& failure) {
        throw std::runtime_error("설정 파일을 쓸 수 없습니다: " + files::path_text(target) + " (" +
                                 files::describe_file_error(failure.code()) + ")");
    }
}

} // namespace

LineEnding native_line_ending() {
    return platform::host_system().kind() == platform::SystemKind::windows ? LineEnding::CrLf
                                                                           : LineEnding::Lf;
}

std::string json_string_literal(std::string_view utf8) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::uint32_t code_point = next_code_point(utf8, i);
        switch (code_point) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (code_point >= 0x20 && code_point <= 0x7E) {
                out += static_cast<char>(code_point);
            } else if (code_point > 0xFFFF) {
                const std::uint32_t offset = code_point - 0x10000;
                append_unicode_escape(out, 0xD800 + (offset >> 10));
                append_unicode_escape(out, 0xDC00 + (offset & 0x3FF));
            } else {
                append_unicode_escape(out, code_point);
            }
        }
    }
    out += '"';
    return out;
}

std::string settings_text(const SettingsValues& values, LineEnding line_ending) {
    const std::string newline = line_ending == LineEnding::CrLf ? "\r\n" : "\n";
    std::string text = "{" + newline;
    text += "    \"ram\": " + json_string_literal(values.ram) + "," + newline;
    text += std::string("    \"remember_me\": ") + (values.remember_me ? "true" : "false") + "," +
            newline;
    text += "    \"email\": " + json_string_literal(values.remember_me ? values.email : "") + "," +
            newline;
    text += "    \"password\": \"\"" + newline;
    text += "}";
    return text;
}

void load_settings(const std::filesystem::path& config_file, SettingsValues& values,
                   SecretStore& secret_store, std::ostream& console) {
    std::error_code error;
    if (!std::filesystem::exists(config_file, error) || error) {
        return;
    }
    try {
        const nlohmann::json settings = parse_settings(read_whole_file(config_file));
        if (!settings.is_object()) {
            throw std::runtime_error("설정 파일의 내용이 JSON 객체가 아닙니다");
        }
        if (const auto ram = settings.find("ram"); ram != settings.end()) {
            values.ram = as_text(*ram);
        }
        const auto remember_me = settings.find("remember_me");
        if (remember_me == settings.end() || !is_truthy(*remember_me)) {
            return;
        }
        values.remember_me = true;

        std::string email;
        if (const auto found = settings.find("email"); found != settings.end()) {
            if (!found->is_string()) {
                throw std::runtime_error("설정 파일의 email 값이 문자열이 아닙니다");
            }
            email = found->get<std::string>();
        }
        values.email.insert(0, email);

        if (const auto stored = secret_store.lookup(email)) {
            values.password.insert(0, *stored);
            return;
        }
        std::string encoded;
        if (const auto found = settings.find("password");
            found != settings.end() && found->is_string()) {
            encoded = found->get<std::string>();
        }
        values.password.insert(0, decode_pw(encoded));
    } catch (const std::exception& failure) {
        console << load_failure_prefix << failure.what() << std::endl;
    }
}

void save_settings(const std::filesystem::path& minecraft_dir,
                   const std::filesystem::path& config_file, const SettingsValues& values,
                   SecretStore& secret_store, LineEnding line_ending, std::ostream& console) {
    std::error_code error;
    std::filesystem::create_directories(minecraft_dir, error);
    std::error_code kind_error;
    if (error || !std::filesystem::is_directory(minecraft_dir, kind_error)) {
        std::string reason = files::describe_file_error(error ? error
                                                              : std::make_error_code(
                                                                    std::errc::not_a_directory));
        throw std::runtime_error("게임 폴더를 만들 수 없습니다: " +
                                 files::path_text(minecraft_dir) + " (" + reason + ")");
    }
    try {
        write_beside_and_rename(config_file, settings_text(values, line_ending));
        if (values.remember_me) {
            secret_store.save(values.email, values.password);
        } else {
            secret_store.remove();
        }
    } catch (const std::exception& failure) {
        console << save_failure_prefix << failure.what() << std::endl;
    }
}

} // namespace corvane::settings
