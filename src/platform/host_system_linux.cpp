#include "platform/host_system.h"

#include <sys/utsname.h>

namespace corvane::platform::detail {

// Linux and any other Unix: the game's metadata knows them all as "linux".
const char* system_name() {
    return "linux";
}

std::string system_version() {
    utsname info{};
    if (uname(&info) == 0)
        return info.release;
    return "";
}

} // namespace corvane::platform::detail
