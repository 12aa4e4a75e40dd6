#include "content/mod_list.h"

#include "content/unicode_text.h"
#include "net/url.h"
#include "platform/host_system.h"

namespace corvane::content {

std::vector<std::string> parse_mod_list(std::string_view text) {
    std::vector<std::string> urls;
    for (const std::string& line : split_lines(text)) {
        std::string url = trim_white_space(line);
        if (!url.empty()) {
            urls.push_back(std::move(url));
        }
    }
    return urls;
}

FileNameRules native_file_name_rules() {
    return platform::host_system().kind() == platform::SystemKind::windows ? FileNameRules::windows
                                                                           : FileNameRules::posix;
}

std::optional<std::string> mod_file_name(std::string_view url, FileNameRules rules) {
    const std::size_t last_slash = url.rfind('/');
    const std::string_view segment =
        last_slash == std::string_view::npos ? url : url.substr(last_slash + 1);
    std::string name = net::percent_decode(segment);

    if (name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    if (name.find_first_of("/\\") != std::string::npos) {
        return std::nullopt;
    }
    if (rules == FileNameRules::windows && name.find(':') != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

} // namespace corvane::content
