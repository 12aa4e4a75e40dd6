#include "platform/file_look.h"

#include <windows.h>

namespace corvane::platform {

// A reparse point (a link, a junction, a placeholder of a file kept elsewhere) is not taken for
// the plain file that was checked.
std::optional<FileLook> look_at_file(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &facts) ||
        (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return std::nullopt;
    return FileLook{(static_cast<std::uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow,
                    static_cast<std::int64_t>(
                        (static_cast<std::uint64_t>(facts.ftLastWriteTime.dwHighDateTime) << 32) |
                        facts.ftLastWriteTime.dwLowDateTime)};
}

} // namespace corvane::platform
