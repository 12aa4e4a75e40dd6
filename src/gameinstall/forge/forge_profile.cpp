/*
 * Reads a Forge installer's profile and resolves the small notations used in it.
 * parse_install_profile checks the JSON and copies it into plain structs without expanding
 * anything. The raw strings are interpreted later: classify_forge_data sorts the client's data
 * values by kind, and processor_argument expands a processor's arguments against a token map that
 * the caller supplies. manifest_main_class stands apart and finds the class to start in a jar
 * manifest's text.
 */
#include "gameinstall/forge/forge_profile.h"

#include <algorithm>

#include "files/outside_json.h"
#include "gameinstall/install_error.h"
#include "gameinstall/version/maven.h"
#include "gameinstall/safe_path.h"

namespace corvane::gameinstall {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Null counts as an empty list, which lets callers pass json() for a missing member. Anything else
// that is not an array of strings throws, with `what` naming the member in the message.
std::vector<std::string> strings_of(const json& list, const std::string& what) {
    std::vector<std::string> result;
    if (list.is_null())
        return result;
    if (!list.is_array())
        throw GameInstallError("Forge 설치 정보의 " + what + " 항목이 올바르지 않습니다.");
    for (const auto& item : list) {
        if (!item.is_string())
            throw GameInstallError("Forge 설치 정보의 " + what + " 항목이 올바르지 않습니다.");
        result.push_back(item.get<std::string>());
    }
    return result;
}

// A missing member and one of another type both give "", so callers test only for empty to refuse
// a value or put in a default.
std::string text_member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// The size check keeps a single quote character from counting as both its own opening and closing
// mark, which would make the callers' size() - 2 wrap around.
bool wrapped(std::string_view text, char open, char close) {
    return text.size() >= 2 && text.front() == open && text.back() == close;
}

} // namespace

bool ForgeProcessor::runs_on(std::string_view side) const {
    return sides.empty() || std::find(sides.begin(), sides.end(), side) != sides.end();
}

// Matches only when the two arguments stand next to each other. The bound is written i + 1 <
// size() because size() - 1 would wrap around on an empty list.
bool ForgeProcessor::downloads_mojang_mappings() const {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--task" && args[i + 1] == "DOWNLOAD_MOJMAPS")
            return true;
    return false;
}

std::optional<std::string> ForgeProcessor::output_argument() const {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--output")
            return args[i + 1];
    return std::nullopt;
}

ForgeInstallProfile parse_install_profile(const json& profile) {
    if (!profile.is_object())
        throw GameInstallError("Forge 설치 정보의 형식이 올바르지 않습니다.");
    ForgeInstallProfile result;
    const auto version_member = profile.find(profile_format_member);
    // A number beyond int's range is refused, never cut to one that looks supported.
    result.format_version = version_member == profile.end()
                                ? 0
                                : files::integer_value<int>(*version_member).value_or(-1);
    // Later format versions may change what the keys mean, so they are not guessed at.
    if (result.format_version != 0 && result.format_version != 1)
        throw GameInstallError(
            "지원하지 않는 Forge 설치 정보 형식입니다 (형식 버전 " +
            (version_member == profile.end() ? std::string("?") : version_member->dump()) + ").");
    result.version = text_member(profile, "version");
    result.minecraft = text_member(profile, "minecraft");
    result.json = text_member(profile, "json");
    if (result.json.empty())
        result.json = "/version.json";
    if (result.version.empty() || result.minecraft.empty())
        throw GameInstallError("Forge 설치 정보에 버전 이름이 없습니다.");

    // Only the client's value of each key is kept. A key without a client string is left out here
    // instead of being refused, unlike the processor members below, where a wrong type throws.
    if (const auto data = profile.find("data"); data != profile.end() && data->is_object()) {
        for (const auto& [key, sides] : data->items()) {
            if (sides.is_object() && sides.contains("client") && sides["client"].is_string())
                result.client_data[key] = sides["client"].get<std::string>();
        }
    }

    if (const auto processors = profile.find("processors"); processors != profile.end()) {
        if (!processors->is_array())
            throw GameInstallError("Forge 설치 정보의 processors 항목이 올바르지 않습니다.");
        for (const auto& item : *processors) {
            if (!item.is_object())
                throw GameInstallError("Forge 설치 정보의 processors 항목이 올바르지 않습니다.");
            ForgeProcessor processor;
            // An absent "sides" gives an empty list, which runs_on takes as every side.
            processor.sides = strings_of(item.value("sides", json()), "sides");
            processor.jar = text_member(item, "jar");
            if (processor.jar.empty())
                throw GameInstallError("Forge 설치 작업에 실행할 jar가 지정되어 있지 않습니다.");
            processor.classpath = strings_of(item.value("classpath", json()), "classpath");
            processor.args = strings_of(item.value("args", json()), "args");
            if (const auto outputs = item.find("outputs");
                outputs != item.end() && outputs->is_object()) {
                // Both halves stay unexpanded: the file and its SHA-1 may hold tokens, which have
                // no values yet at this point.
                for (const auto& [file, sha1] : outputs->items()) {
                    if (!sha1.is_string())
                        throw GameInstallError(
                            "Forge 설치 작업의 outputs 항목이 올바르지 않습니다.");
                    processor.outputs.emplace_back(file, sha1.get<std::string>());
                }
            }
            result.processors.push_back(std::move(processor));
        }
    }

    if (const auto libraries = profile.find("libraries");
        libraries != profile.end() && libraries->is_array())
        result.libraries = *libraries;
    return result;
}

// One pass from left to right; a value put in is not scanned again, so braces or quotes inside a
// path stay as they are. With KEY = /lib, "{KEY}/'{raw}'" becomes "/lib/{raw}", and "\{x" becomes
// "{x". A "}" without an opening brace is copied like any other character.
std::string replace_forge_tokens(std::string_view text,
                                 const std::map<std::string, std::string>& tokens) {
    auto bad = [&](const char* why) {
        return GameInstallError("Forge 설치 작업의 인자가 올바르지 않습니다 (" + std::string(why) +
                                "): " + std::string(text));
    };
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            if (i + 1 == text.size())
                throw bad("끝나지 않은 이스케이프");
            result.push_back(text[++i]);
            continue;
        }
        if (c != '{' && c != '\'') {
            result.push_back(c);
            continue;
        }
        const char close = c == '{' ? '}' : '\'';
        std::string inner;
        bool closed = false;
        // Starts after the opening mark and stops on the closing one, which the outer loop's ++i
        // then steps over. The backslash works in here too, so a quoted text can hold a quote.
        for (++i; i < text.size(); ++i) {
            if (text[i] == '\\') {
                if (i + 1 == text.size())
                    throw bad("끝나지 않은 이스케이프");
                inner.push_back(text[++i]);
            } else if (text[i] == close) {
                closed = true;
                break;
            } else {
                inner.push_back(text[i]);
            }
        }
        if (!closed)
            throw bad(c == '{' ? "닫히지 않은 {" : "닫히지 않은 '");
        if (c == '\'') {
            result += inner;
            continue;
        }
        // Reached only for braces. An unknown key throws because an empty replacement would hand
        // the tool a wrong argument without notice.
        const auto found = tokens.find(inner);
        if (found == tokens.end())
            throw GameInstallError("Forge 설치 정보에 없는 값 {" + inner +
                                   "}을(를) 설치 작업이 요구합니다.");
        result += found->second;
    }
    return result;
}

// maven_path turns the coordinates into a relative path, and join_inside refuses one that would
// leave the directory. The coordinates come from the installer's own files, so they should not be
// joined by hand elsewhere.
fs::path artifact_path(const fs::path& libraries_directory, std::string_view coordinates) {
    return join_inside(libraries_directory, maven_path(coordinates), "라이브러리 경로");
}

ForgeDataValue classify_forge_data(std::string_view value) {
    if (wrapped(value, '[', ']'))
        return {ForgeDataKind::artifact, std::string(value.substr(1, value.size() - 2))};
    if (wrapped(value, '\'', '\''))
        return {ForgeDataKind::literal, std::string(value.substr(1, value.size() - 2))};
    // Leading slashes go because jar entry names have none: "/data/client.lzma" becomes
    // "data/client.lzma".
    std::string_view entry = value;
    while (!entry.empty() && entry.front() == '/')
        entry.remove_prefix(1);
    return {ForgeDataKind::installer_file, std::string(entry)};
}

std::string processor_argument(std::string_view argument,
                               const std::map<std::string, std::string>& tokens,
                               const fs::path& libraries_directory) {
    // Brackets count only around the whole argument; in "x[a:b:1]" they pass through the token
    // replacement unchanged.
    if (wrapped(argument, '[', ']'))
        return generic_path_text(
            artifact_path(libraries_directory, argument.substr(1, argument.size() - 2)));
    return replace_forge_tokens(argument, tokens);
}

std::optional<std::string> manifest_main_class(std::string_view manifest) {
    // Lines end in CR LF, LF or CR; a line starting with one space continues the one before.
    std::vector<std::string> lines;
    std::string line;
    // Runs one step past the end, where a made-up newline flushes a last line that has no line
    // end.
    for (std::size_t i = 0; i <= manifest.size(); ++i) {
        const bool end = i == manifest.size();
        const char c = end ? '\n' : manifest[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < manifest.size() && manifest[i + 1] == '\n')
                ++i;
            // Joined without the leading space: "Main-Class: a.b" followed by " .C" gives
            // "Main-Class: a.b.C".
            if (!line.empty() && line.front() == ' ' && !lines.empty())
                lines.back() += line.substr(1);
            else
                lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    const std::string key = "main-class:";
    for (const auto& entry : lines) {
        if (entry.empty())
            break; // the main section ends here; later sections describe single entries
        if (entry.size() < key.size())
            continue;
        // Attribute names in a manifest ignore case, so only the name is lowered; the class name
        // keeps its case. The cast to unsigned char matters because tolower is undefined for
        // negative values.
        std::string head = entry.substr(0, key.size());
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (head != key)
            continue;
        std::string value = entry.substr(key.size());
        const auto first = value.find_first_not_of(' ');
        const auto last = value.find_last_not_of(' ');
        if (first == std::string::npos)
            return std::nullopt;
        return value.substr(first, last - first + 1);
    }
    return std::nullopt;
}

} // namespace corvane::gameinstall
