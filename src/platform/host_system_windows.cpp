#include "platform/host_system.h"

#include <windows.h>

namespace corvane::platform::detail {

const char* system_name() {
    return "windows";
}

std::string system_version() {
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
}

} // namespace corvane::platform::detail
