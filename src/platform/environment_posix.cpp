#include "platform/environment.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace corvane::platform {

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> home_folder() {
    if (const auto home = environment_variable("HOME"); home && !home->empty())
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return std::string(entry->pw_dir);
    return std::nullopt;
}

} // namespace corvane::platform
