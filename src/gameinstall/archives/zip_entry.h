#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::gameinstall {

// Largest entry taken out of a jar (a native library, a Forge library or data file): far above
// any real one; a larger declared size is a decompression bomb, refused before inflating.
inline constexpr std::uint64_t max_zip_entry_size = 512ull * 1024 * 1024;

// Largest entry read into memory: these are metadata (install profile, version JSON, manifest).
inline constexpr std::uint64_t max_zip_text_entry = 16ull * 1024 * 1024;

// Reads entry `index` of `archive` into memory. The data must be exactly the size the archive
// declares, which must be at most `limit`; otherwise, or on any read error, GameInstallError
// with `failure` as its message.
std::string read_zip_entry(zip_t* archive, zip_uint64_t index, std::uint64_t limit,
                           const std::string& failure);

// Copies entry `index` to `target` piece by piece (never whole in memory), written beside it
// and renamed into place only when its data were exactly the declared size (at most
// max_zip_entry_size) and, when `sha1` is given, have that SHA-1. Inflating stops at the first
// byte past the declared size. Throws GameInstallError with `failure`, or with `corrupt` for a
// SHA-1 that differs; nothing stays under `target` then.
void extract_zip_entry(zip_t* archive, zip_uint64_t index, const std::filesystem::path& target,
                       const std::string& failure, std::string_view sha1 = {},
                       const std::string& corrupt = {});

} // namespace corvane::gameinstall
