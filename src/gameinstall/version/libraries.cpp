#include "gameinstall/version/libraries.h"

#include <set>

#include "gameinstall/install_error.h"
#include "gameinstall/version/maven.h"
#include "gameinstall/version/rules.h"
#include "gameinstall/safe_path.h"

namespace corvane::gameinstall {

using nlohmann::json;

namespace {

constexpr const char* default_library_host = "https://libraries.minecraft.net/";

std::string with_trailing_slash(std::string base) {
    if (!base.empty() && base.back() != '/')
        base.push_back('/');
    return base;
}

// Checks a path from the JSON the same way a file under "libraries" would be.
std::string checked_relative_path(const std::string& path) {
    join_inside("libraries", path, "라이브러리 경로");
    return path;
}

LibraryFile file_from_download(const std::string& name, const json& download,
                               const std::string& fallback_path) {
    LibraryFile file;
    file.name = name;
    const std::string path = download.value("path", std::string());
    file.relative_path = checked_relative_path(path.empty() ? fallback_path : path);
    file.url = download.value("url", std::string());
    file.sha1 = download.value("sha1", std::string());
    if (auto size = download.find("size"); size != download.end() && size->is_number_unsigned())
        file.size = size->get<std::uint64_t>();
    return file;
}

std::string replace_arch(std::string classifier, const platform::HostSystem& os) {
    const std::string token = "${arch}";
    for (auto at = classifier.find(token); at != std::string::npos; at = classifier.find(token))
        classifier.replace(at, token.size(), arch_bits(os));
    return classifier;
}

} // namespace

VersionLibraries version_libraries(const json& version, const platform::HostSystem& os) {
    VersionLibraries result;
    std::set<std::string> seen_paths;
    const json libraries = version.value("libraries", json::array());
    for (const auto& library : libraries) {
        if (!library.is_object() || !rules_allow(library.value("rules", json()), os))
            continue;
        const std::string name = library.value("name", std::string());
        const json downloads = library.value("downloads", json::object());
        const json natives = library.value("natives", json::object());

        if (natives.is_object() && !natives.empty()) {
            const auto classifier_entry = natives.find(os.name);
            if (classifier_entry == natives.end() || !classifier_entry->is_string())
                continue;
            const std::string classifier = replace_arch(classifier_entry->get<std::string>(), os);
            const json classifiers = downloads.value("classifiers", json::object());
            const auto download = classifiers.find(classifier);
            NativeArchive archive;
            if (download != classifiers.end() && download->is_object()) {
                archive.file =
                    file_from_download(name, *download, maven_path(name + ":" + classifier));
            } else {
                const std::string path = maven_path(name + ":" + classifier);
                archive.file = {name, checked_relative_path(path),
                                with_trailing_slash(library.value("url", default_library_host)) +
                                    path,
                                "", std::nullopt};
            }
            const json extract = library.value("extract", json::object());
            for (const auto& prefix : extract.value("exclude", json::array()))
                if (prefix.is_string())
                    archive.exclude.push_back(prefix.get<std::string>());
            result.natives.push_back(std::move(archive));
            // An old-style library may also carry a plain artifact for the classpath.
            if (!downloads.contains("artifact"))
                continue;
        }

        LibraryFile file;
        if (auto artifact = downloads.find("artifact");
            artifact != downloads.end() && artifact->is_object()) {
            file = file_from_download(name, *artifact, name.empty() ? "" : maven_path(name));
        } else {
            const std::string path = maven_path(name);
            file = {name, checked_relative_path(path),
                    with_trailing_slash(library.value("url", default_library_host)) + path, "",
                    std::nullopt};
        }
        if (seen_paths.insert(file.relative_path).second)
            result.classpath.push_back(std::move(file));
    }
    return result;
}

} // namespace corvane::gameinstall
