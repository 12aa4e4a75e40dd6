/*
 * Moves a single zip entry out of an open archive, either into a string or onto disk. Both public
 * functions pass a sink to one streaming loop, which checks the size while libzip inflates. A sink
 * may therefore have received data before a failure is found, so each caller hands over its result
 * only after the loop returns: the string by returning it, the file by committing it.
 */
#include "gameinstall/archives/zip_entry.h"
#include "files/ascii_text.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "files/file_hash.h"
#include "files/partial_file.h"
#include "gameinstall/install_error.h"
#include "gameinstall/safe_path.h"

namespace corvane::gameinstall {

namespace fs = std::filesystem;

namespace {

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Hands the entry's data to `sink` in pieces of at most 64 KiB and checks that they are exactly
// the declared size: inflating stops one byte past it.
void stream_entry(zip_t* archive, zip_uint64_t index, std::uint64_t limit,
                  const std::string& failure,
                  const std::function<void(const char*, std::size_t)>& sink) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The size field means something only when its valid bit is set. An entry of size 0 passes and
    // never reaches the sink.
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 ||
        stat.size > limit)
        throw GameInstallError(failure);
    std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, index, 0));
    if (!file)
        throw GameInstallError(failure);
    char buffer[64 * 1024];
    std::uint64_t total = 0;
    for (;;) {
        // Ask for one byte more than may remain, so that overlong data shows at once.
        const std::uint64_t wanted = std::min<std::uint64_t>(sizeof(buffer), stat.size - total + 1);
        // For a declared size of 100000 the requests are 65536, then 34465; once 34464 bytes have
        // come, a request for 1 byte must return 0. The total never exceeds the size here, so the
        // subtraction cannot wrap.
        const zip_int64_t read = zip_fread(file.get(), buffer, wanted);
        if (read < 0)
            throw GameInstallError(failure);
        if (read == 0)
            break;
        total += static_cast<std::uint64_t>(read);
        // Tested before the sink is called, so the piece that runs over is never passed on.
        if (total > stat.size)
            throw GameInstallError(failure);
        sink(buffer, static_cast<std::size_t>(read));
    }
    if (total != stat.size)
        throw GameInstallError(failure);
}

} // namespace

std::string read_zip_entry(zip_t* archive, zip_uint64_t index, std::uint64_t limit,
                           const std::string& failure) {
    std::string content;
    stream_entry(archive, index, limit, failure,
                 [&](const char* data, std::size_t size) { content.append(data, size); });
    return content;
}

void extract_zip_entry(zip_t* archive, zip_uint64_t index, const fs::path& target,
                       const std::string& failure, std::string_view sha1,
                       const std::string& corrupt) {
    std::error_code error;
    // The error is not checked here; a folder that could not be made is left to show when the file
    // is opened.
    fs::create_directories(target.parent_path(), error);
    // Removed on every way out unless committed.
    std::optional<files::PartialFile> out;
    // The optional lets construction sit inside this try while the object outlives it.
    try {
        out.emplace(target);
    } catch (const std::system_error& cause) {
        throw_write_failure(target, cause);
    }
    files::Sha1Hasher hasher;
    stream_entry(archive, index, max_zip_entry_size, failure,
                 [&](const char* data, std::size_t size) {
                     hasher.update(data, size);
                     try {
                         out->write(data, size);
                     } catch (const std::system_error& cause) {
                         throw_write_failure(target, cause);
                     }
                 });
    // Must precede the commit, so that mismatched data never take the target's name. An empty
    // `corrupt` falls back to `failure`.
    if (!sha1.empty() && hasher.finish_hex() != files::ascii_lower(sha1))
        throw GameInstallError(corrupt.empty() ? failure : corrupt);
    try {
        out->commit(files::Durability::renamed);
    } catch (const std::system_error& cause) {
        throw_write_failure(target, cause);
    }
}

} // namespace corvane::gameinstall
