#include "gameinstall/system_names.h"

namespace corvane::gameinstall {

std::string classpath_separator(const platform::HostSystem& os) {
    return os.name == "windows" ? ";" : ":";
}

std::string arch_bits(const platform::HostSystem& os) {
    return (os.arch == "x86" || os.arch == "arm32") ? "32" : "64";
}

std::optional<std::string> runtime_platform(const platform::HostSystem& os) {
    if (os.name == "linux") {
        if (os.arch == "x86_64")
            return "linux";
        if (os.arch == "x86")
            return "linux-i386";
        if (os.arch == "arm64")
            return "linux-arm64"; // not offered by the index today; the lookup then falls back
        return std::nullopt;
    }
    if (os.name == "osx") {
        if (os.arch == "arm64")
            return "mac-os-arm64";
        return "mac-os";
    }
    if (os.name == "windows") {
        if (os.arch == "x86_64")
            return "windows-x64";
        if (os.arch == "x86")
            return "windows-x86";
        if (os.arch == "arm64")
            return "windows-arm64";
    }
    return std::nullopt;
}

} // namespace corvane::gameinstall
