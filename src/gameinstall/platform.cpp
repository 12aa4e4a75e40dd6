#include "gameinstall/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/utsname.h>
#endif
#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

namespace corvane::gameinstall {

namespace {

std::string current_arch() {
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

std::string current_version() {
#if defined(_WIN32)
    // GetVersionEx lies to unmanifested programs; RtlGetVersion tells the truth.
    using RtlGetVersionFunction = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        // Through void*: a FARPROC takes no arguments, so a direct cast warns of a mismatch.
        auto function = reinterpret_cast<RtlGetVersionFunction>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        RTL_OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof(info);
        if (function && function(&info) == 0)
            return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion);
    }
    return "";
#elif defined(__APPLE__)
    char text[64] = {};
    size_t size = sizeof(text);
    if (sysctlbyname("kern.osproductversion", text, &size, nullptr, 0) == 0)
        return text;
    return "";
#else
    utsname info{};
    if (uname(&info) == 0)
        return info.release;
    return "";
#endif
}

} // namespace

OsDescription current_os() {
#if defined(_WIN32)
    const char* name = "windows";
#elif defined(__APPLE__)
    const char* name = "osx";
#else
    const char* name = "linux";
#endif
    return {name, current_arch(), current_version()};
}

std::string classpath_separator(const OsDescription& os) {
    return os.name == "windows" ? ";" : ":";
}

std::string arch_bits(const OsDescription& os) {
    return (os.arch == "x86" || os.arch == "arm32") ? "32" : "64";
}

std::optional<std::string> runtime_platform(const OsDescription& os) {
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
