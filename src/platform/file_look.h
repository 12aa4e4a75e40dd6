#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace corvane::platform {

// What one look at a name tells of the file there, without following a link: its size and its
// modification time, in the system's own units (compared, never shown). Nothing for a missing
// name, a folder, a link or anything else that is not a plain file. One call to the system:
// an installation looks at thousands of files, twice.
struct FileLook {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
};
std::optional<FileLook> look_at_file(const std::filesystem::path& path);

} // namespace corvane::platform
