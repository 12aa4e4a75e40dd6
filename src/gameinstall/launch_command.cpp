/*
 * Builds the command line that starts an installed version, without starting it. The version's
 * JSON is resolved with its ancestors, the folders, game jar and Java are gathered into a
 * LaunchLayout, and build_command() turns both into a list of arguments. Arguments are first
 * collected with their ${...} placeholders and filled in one by one as they are added, so a value
 * with spaces stays inside one argument. Malformed JSON reaches the caller of
 * build_launch_command() as a GameInstallError.
 */
#include "gameinstall/launch_command.h"

#include <system_error>

#include "gameinstall/install_error.h"
#include "gameinstall/java/java_locate.h"
#include "gameinstall/safe_path.h"
#include "gameinstall/version/libraries.h"
#include "gameinstall/version/rules.h"
#include "gameinstall/version/version_json.h"

namespace corvane::gameinstall {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* launcher_name = "corvane";
constexpr const char* launcher_version = "0.1.0";

// The player is signed in at the community's own Yggdrasil server through authlib-injector.
// Launchers that do this (HMCL's authlib-injector accounts among them) pass "msa" as the user
// type: with "mojang" the game treats the session as a legacy account, which has led to
// "invalid session" disconnects. The client id and Xbox user id only feed Mojang's telemetry
// and the game defaults both to empty, so they are passed empty. user_properties is the empty
// JSON object the game expects when the server sends no properties.
constexpr const char* user_type = "msa";

// Declared ahead because build_launch_command() calls it before its definition in the second
// unnamed namespace, which is the same namespace within this source file.
std::vector<std::string> build_installed_command(const std::string& id,
                                                 const fs::path& game_directory,
                                                 const LaunchOptions& options,
                                                 const platform::HostSystem& os);

// Appends the arguments that apply to this system, placeholders still unfilled. ["-a", {"value":
// ["-b", "c"]}] adds "-a", "-b" and "c" when the rules allow the object. Items and parts of other
// types are skipped.
void append_arguments(const json& list, const platform::HostSystem& os,
                      std::vector<std::string>& out) {
    if (!list.is_array())
        return;
    for (const auto& item : list) {
        if (item.is_string()) {
            out.push_back(item.get<std::string>());
            continue;
        }
        if (!item.is_object() || !rules_allow(item.value("rules", json()), os))
            continue;
        // "value" wins over "values"; with neither, the result is null and adds nothing.
        json value = item.contains("value") ? item["value"] : item.value("values", json());
        if (value.is_string()) {
            out.push_back(value.get<std::string>());
        } else if (value.is_array()) {
            for (const auto& part : value)
                if (part.is_string())
                    out.push_back(part.get<std::string>());
        }
    }
}

// Runs of spaces give no empty words: "a  b " becomes "a" and "b". Quotes have no special meaning,
// so text must be split before paths are put into it.
std::vector<std::string> split_on_spaces(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += separator;
        text += parts[i];
    }
    return text;
}

} // namespace

// Works in a single pass and never scans an inserted value again, so a player name containing "${"
// is kept as it is. In "-Dx=${a}/b" the name starts at 6 and the brace closes at 7; with a = "1",
// copying resumes at 8 and gives "-Dx=1/b". A "${" without a closing brace stays as plain text.
std::string substitute_placeholders(std::string_view text,
                                    const std::map<std::string, std::string>& values) {
    std::string result;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = text.find("${", position);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = text.find('}', start + 2);
        if (end == std::string_view::npos)
            break;
        result.append(text.substr(position, start - position));
        const std::string name(text.substr(start + 2, end - start - 2));
        const auto found = values.find(name);
        // Only a name missing from the map is an error; a known name with an empty value simply
        // disappears from the text.
        if (found == values.end())
            throw GameInstallError("실행 인자에 알 수 없는 자리표시자가 있습니다: ${" + name + "}");
        result += found->second;
        position = end + 1;
    }
    result.append(text.substr(position));
    return result;
}

// Java searches the classpath in order, so with the game jar last, a class found in a library is
// taken from there first.
std::vector<std::string> build_classpath(const json& version, const LaunchLayout& layout,
                                         const platform::HostSystem& os) {
    std::vector<std::string> entries;
    for (const auto& library : version_libraries(version, os).classpath)
        entries.push_back(generic_path_text(
            join_inside(layout.libraries_directory, library.relative_path, "라이브러리 경로")));
    entries.push_back(generic_path_text(layout.game_jar));
    return entries;
}

// The order of the result matters: Java, the version's JVM arguments, the logging argument, the
// caller's JVM arguments, the main class, then the game's arguments.
std::vector<std::string> build_command(const json& version, const std::string& id,
                                       const LaunchLayout& layout, const LaunchOptions& options,
                                       const platform::HostSystem& os) {
    const std::string main_class = version.value("mainClass", std::string());
    if (main_class.empty())
        throw GameInstallError(id + " 버전 정보에 시작 클래스(mainClass)가 없습니다.");

    // The name comes from assetIndex.id, then from "assets", then falls back to "legacy".
    const json asset_index = version.value("assetIndex", json::object());
    const std::string assets_index_name =
        asset_index.value("id", version.value("assets", std::string("legacy")));
    const std::string separator = classpath_separator(os);

    // A placeholder a version uses has to be listed here, or substitute_placeholders() stops the
    // launch. "path" is not listed because it has a meaning only for the logging argument below.
    const std::map<std::string, std::string> values = {
        {"auth_player_name", options.username},
        {"auth_uuid", options.uuid},
        {"auth_access_token", options.token},
        {"auth_session", options.token},
        {"auth_xuid", ""},
        {"clientid", ""},
        {"user_type", user_type},
        {"user_properties", "{}"},
        {"version_name", id},
        {"version_type", version.value("type", std::string("release"))},
        {"game_directory", generic_path_text(layout.game_directory)},
        {"assets_root", generic_path_text(layout.assets_directory)},
        {"game_assets", generic_path_text(layout.assets_directory)},
        {"assets_index_name", assets_index_name},
        {"natives_directory", generic_path_text(layout.natives_directory)},
        {"classpath", join(build_classpath(version, layout, os), separator)},
        {"classpath_separator", separator},
        {"library_directory", generic_path_text(layout.libraries_directory)},
        {"launcher_name", launcher_name},
        {"launcher_version", launcher_version},
    };

    std::vector<std::string> jvm;
    std::vector<std::string> game;
    const json arguments = version.value("arguments", json::object());
    if (arguments.is_object() && (arguments.contains("jvm") || arguments.contains("game"))) {
        append_arguments(arguments.value("jvm", json::array()), os, jvm);
        append_arguments(arguments.value("game", json::array()), os, game);
    }
    // Tests "jvm" alone, so a version with only a "game" list, or with no "arguments" at all,
    // still gets its natives folder and classpath.
    if (!arguments.contains("jvm"))
        jvm = {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"};
    // Words from the older single-string form go after whatever the "game" list gave. Splitting
    // "--gameDir ${game_directory}" before filling it keeps a folder such as "/my games" in one
    // argument.
    if (const auto legacy = version.find("minecraftArguments");
        legacy != version.end() && legacy->is_string())
        for (auto& word : split_on_spaces(legacy->get<std::string>()))
            game.push_back(std::move(word));

    std::vector<std::string> command{generic_path_text(layout.java)};
    for (const auto& argument : jvm)
        command.push_back(substitute_placeholders(argument, values));

    const json logging = version.value("logging", json::object());
    if (logging.is_object() && logging.contains("client")) {
        const json client = logging["client"];
        const json file = client.value("file", json::object());
        const std::string argument = client.value("argument", std::string());
        const std::string file_id = file.value("id", std::string());
        // The argument is added only when the version names both the option and its file.
        if (!argument.empty() && !file_id.empty()) {
            // A copy of the map, so that "path" is known for this one argument and no other.
            auto with_path = values;
            with_path["path"] = generic_path_text(
                join_inside(layout.assets_directory / "log_configs", file_id, "로그 설정 파일"));
            command.push_back(substitute_placeholders(argument, with_path));
        }
    }

    // Passed on as given, without filling placeholders. They follow the version's own JVM
    // arguments, so where Java takes the last of a repeated option, such as -Xmx, the caller's
    // value wins.
    for (const auto& argument : options.jvm_arguments)
        command.push_back(argument);
    // Java reads what stands before the main class as its own options and hands everything after
    // it to the game.
    command.push_back(main_class);
    for (const auto& argument : game)
        command.push_back(substitute_placeholders(argument, values));
    return command;
}

std::vector<std::string> build_launch_command(const std::string& id, const fs::path& game_directory,
                                              const LaunchOptions& options) {
    return build_launch_command(id, game_directory, options, platform::host_system());
}

std::vector<std::string> build_launch_command(const std::string& id, const fs::path& game_directory,
                                              const LaunchOptions& options,
                                              const platform::HostSystem& os) {
    try {
        // JSON lookups below throw json::exception for values of the wrong type; a
        // GameInstallError thrown there passes through unchanged.
        return build_installed_command(id, game_directory, options, os);
    } catch (const json::exception&) {
        throw GameInstallError(id + " 버전 정보의 형식이 올바르지 않습니다.");
    }
}

namespace {

std::vector<std::string> build_installed_command(const std::string& id,
                                                 const fs::path& game_directory,
                                                 const LaunchOptions& options,
                                                 const platform::HostSystem& os) {
    // Made absolute so that the paths in the command do not depend on the working directory of the
    // process that runs it.
    const fs::path root = fs::absolute(game_directory).lexically_normal();
    const ResolvedVersion resolved = resolve_version(root, id);

    LaunchLayout layout;
    layout.game_directory = root;
    layout.libraries_directory = root / "libraries";
    layout.assets_directory = root / "assets";
    // Natives belong to the launched id, even when the jar comes from an ancestor.
    layout.natives_directory = natives_directory(root, id);
    // The launched id's own jar when it has one; a child version without a jar runs its
    // nearest ancestor's.
    layout.game_jar = version_jar_path(root, id);
    std::error_code error;
    // The first jar found ends the search. If the chain has none, the layout keeps the path set
    // above. The error code makes a missing file count as false instead of throwing.
    for (const auto& ancestor : resolved.chain) {
        if (fs::is_regular_file(version_jar_path(root, ancestor), error)) {
            layout.game_jar = version_jar_path(root, ancestor);
            break;
        }
    }
    // Uses the merged JSON, so a Java requirement stated only by an ancestor counts for the child
    // as well.
    layout.java = locate_java(root, java_requirement(resolved.merged), os);
    // The content is the merged version's, but the id stays the launched one and becomes
    // ${version_name}.
    return build_command(resolved.merged, id, layout, options, os);
}

} // namespace

} // namespace corvane::gameinstall
