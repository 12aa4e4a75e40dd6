#include "platform/environment.h"

#include <windows.h>

namespace corvane::platform {

namespace {

std::wstring wide(const char* text) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(units > 0 ? units : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), units);
    result.resize(result.size() - 1); // the terminating zero
    return result;
}

std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        bytes, nullptr, nullptr);
    return result;
}

} // namespace

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = wide(name);
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                        : std::optional<std::string>("");
    // The value may change between the two calls: ask again until it fits.
    std::wstring value;
    while (true) {
        value.assign(size, L'\0');
        const DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
        if (written == 0)
            return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                            : std::optional<std::string>("");
        if (written < size) {
            value.resize(written);
            return utf8(value);
        }
        size = written;
    }
}

} // namespace corvane::platform
