#include "gameinstall/version/maven.h"

#include <vector>

#include "gameinstall/install_error.h"

namespace corvane::gameinstall {

namespace {

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

bool safe_part(const std::string& part) {
    return !part.empty() && part != "." && part != ".." &&
           part.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}

} // namespace

std::string maven_path(std::string_view coordinates) {
    std::string_view body = coordinates;
    std::string extension = "jar";
    if (const auto at = coordinates.rfind('@'); at != std::string_view::npos) {
        body = coordinates.substr(0, at);
        extension = std::string(coordinates.substr(at + 1));
    }
    const auto parts = split(body, ':');
    bool valid = (parts.size() == 3 || parts.size() == 4) && safe_part(extension);
    for (const auto& part : parts)
        valid = valid && safe_part(part);
    std::vector<std::string> groups;
    if (valid) {
        groups = split(parts[0], '.');
        for (const auto& group : groups)
            valid = valid && safe_part(group);
    }
    if (!valid)
        throw GameInstallError("라이브러리 이름이 올바르지 않습니다: " + std::string(coordinates));

    std::string path;
    for (const auto& group : groups)
        path += group + "/";
    const std::string& name = parts[1];
    const std::string& version = parts[2];
    path += name + "/" + version + "/" + name + "-" + version;
    if (parts.size() == 4)
        path += "-" + parts[3];
    return path + "." + extension;
}

} // namespace corvane::gameinstall
