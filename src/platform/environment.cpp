#include "platform/environment.h"

#include <system_error>

namespace corvane::platform {

std::optional<std::filesystem::path> working_folder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    if (error || folder.empty())
        return std::nullopt;
    return folder;
}

} // namespace corvane::platform
