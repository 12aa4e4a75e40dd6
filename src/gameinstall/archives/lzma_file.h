#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::gameinstall {

// Decompresses a legacy .lzma ("LZMA alone") file into `target` (written beside it, renamed
// into place) when the decompressed bytes have `sha1` and exactly `raw_size` bytes (when
// given); otherwise throws and leaves nothing. Decoding stops one byte past `raw_size` (or past
// net::max_unsized_download without one) and within lzma_memory_limit of decoder memory.
void decompress_lzma_file(const std::filesystem::path& source, const std::filesystem::path& target,
                          const std::string& sha1,
                          std::optional<std::uint64_t> raw_size = std::nullopt);

// Decoder memory allowed to one .lzma runtime file: the files use dictionaries of a few MiB; a
// header asking for more is refused instead of allocated.
inline constexpr std::uint64_t lzma_memory_limit = 128ull * 1024 * 1024;

} // namespace corvane::gameinstall
