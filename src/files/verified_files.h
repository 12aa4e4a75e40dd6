#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::files {

// Files found or made right (by SHA-1) a short while ago, with their size and modification time
// then. An installation checks the game's files once for the game version and again for the
// loader laid over it; a file unchanged since the first check needs no second read of all its
// bytes (the game's assets alone are some 600 MB). Anything changed, replaced by a link, or seen
// longer ago than `lifetime` is read again.
class VerifiedFiles {
public:
    explicit VerifiedFiles(std::chrono::steady_clock::duration lifetime = std::chrono::minutes(10));

    // file_matches(path, sha1, size), reading the file only when it was not seen right and
    // unchanged since. A file found right is remembered.
    bool matches(const std::filesystem::path& path, std::string_view sha1,
                 std::optional<std::uint64_t> size = std::nullopt);

    // A file this program has just written and checked to have `sha1`.
    void remember(const std::filesystem::path& path, std::string_view sha1);

    // Every file remembered inside `from` is now inside `to` (a folder renamed into place).
    void moved(const std::filesystem::path& from, const std::filesystem::path& to);

private:
    struct Seen {
        std::string sha1; // lower case
        std::uint64_t size = 0;
        std::int64_t modified = 0; // in the system's own units
        std::chrono::steady_clock::time_point when;
    };
    static std::optional<Seen> look_at(const std::filesystem::path& path);
    // One name per file, however it is spelt: absolute, without "." or "..". Held as text:
    // thousands of lookups per check, and a path compares component by component.
    using Key = std::filesystem::path::string_type;
    static Key key(const std::filesystem::path& path);

    std::chrono::steady_clock::duration m_lifetime;
    std::mutex m_mutex;
    std::unordered_map<Key, Seen> m_seen;
};

} // namespace corvane::files
