#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::files {

// Incremental SHA-1 over OpenSSL's EVP interface, for checking files while they stream.
class Sha1Hasher {
public:
    Sha1Hasher();
    ~Sha1Hasher();
    Sha1Hasher(const Sha1Hasher&) = delete;
    Sha1Hasher& operator=(const Sha1Hasher&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // Lower-case hex of the digest; the hasher starts over afterwards.
    std::string finish_hex();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

std::string sha1_hex(std::string_view data);

// SHA-1 of a file's content, or nothing when it cannot be read.
std::optional<std::string> sha1_hex_of_file(const std::filesystem::path& path);

// True when `path` is a regular file of `size` bytes (when given) whose SHA-1 is `sha1`
// (compared without regard to case).
bool file_matches(const std::filesystem::path& path, std::string_view sha1,
                  std::optional<std::uint64_t> size = std::nullopt);

// Forty hex digits, nothing else.
bool is_sha1_hex(std::string_view text);

// The message for a body whose SHA-1 is not the one expected.
std::string sha1_mismatch_text(std::string_view actual, std::string_view expected);

} // namespace corvane::files
