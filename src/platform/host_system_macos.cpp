/*
 * Supplies the macOS name and version that host_system() stores.
 */
#include "platform/host_system.h"

#include <sys/sysctl.h>

namespace corvane::platform::detail {

const char* system_name() {
    return "osx";
}

std::string system_version() {
    char text[64] = {};
    // Passed in as capacity, overwritten with the length copied.
    size_t size = sizeof(text);
    if (sysctlbyname("kern.osproductversion", text, &size, nullptr, 0) == 0)
        return text;
    return "";
}

} // namespace corvane::platform::detail
