#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace corvane::testing {

// Writes a file of `size` bytes and opens it as an inheritable handle: a handle of the launcher
// that a child must not get. INVALID_HANDLE_VALUE when it cannot be opened.
inline HANDLE open_inheritable_marker(const std::filesystem::path& path, std::size_t size) {
    write_file(path, std::string(size, 'm'));
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace corvane::testing
#endif
