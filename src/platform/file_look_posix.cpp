/*
 * Turns one lstat result into a size and a nanosecond time stamp.
 */
#include "platform/file_look.h"

#include <sys/stat.h>

namespace corvane::platform {

std::optional<FileLook> look_at_file(const std::filesystem::path& path) {
    struct stat facts {};
    // A link fails S_ISREG, since lstat describes the link itself.
    if (lstat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode))
        return std::nullopt;
#ifdef __APPLE__
    const timespec& modified = facts.st_mtimespec;
#else
    const timespec& modified = facts.st_mtim;
#endif
    // Nanoseconds since the epoch: 5 s and 20 ns give 5000000020.
    return FileLook{static_cast<std::uint64_t>(facts.st_size),
                    static_cast<std::int64_t>(modified.tv_sec) * 1'000'000'000 + modified.tv_nsec};
}

} // namespace corvane::platform
