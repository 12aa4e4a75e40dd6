#include "platform/environment.h"
#include "platform/windows_text.h"

#include <windows.h>

namespace corvane::platform {

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = utf16_from_utf8(name);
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
            return utf8_from_utf16(value);
        }
        size = written;
    }
}

std::optional<std::string> home_folder() {
    return std::nullopt;
}

} // namespace corvane::platform
