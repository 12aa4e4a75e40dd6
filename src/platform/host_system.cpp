/*
 * Builds the description of the running system from compile-time checks and the per-system detail
 * functions.
 */
#include "platform/host_system.h"

namespace corvane::platform {

namespace {

// Names the build's target: an x86_64 build emulated on arm64 still says "x86_64".
std::string processor_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm32";
#else
    return "unknown";
#endif
}

} // namespace

SystemKind HostSystem::kind() const {
    if (name == "windows")
        return SystemKind::windows;
    if (name == "osx")
        return SystemKind::macos;
    // Every other name, "linux" included, lands here.
    return SystemKind::other;
}

const HostSystem& host_system() {
    // Initialised on the first call, thread-safely.
    static const HostSystem system{detail::system_name(), processor_arch(),
                                   detail::system_version()};
    return system;
}

} // namespace corvane::platform
