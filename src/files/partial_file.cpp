/*
 * Replaces files and folders as a whole: new content goes into a freshly named, held object beside
 * its final place, and a commit renames it there. PartialFile picks the name in its constructor,
 * takes bytes through write() and ends in commit() or discard(); write_whole_file() and
 * copy_whole_file() run that sequence, so an exception on the way unwinds through the destructor.
 * WorkFolder follows the same pattern for a directory. The sweeps recognise leftovers by name, so
 * what unique_part() writes and what is_unique_part() accepts must change together. Error codes
 * from the platform layer become std::system_error here.
 */
#include "files/partial_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

namespace corvane::files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view partial_prefix = ".corvane-";
constexpr std::string_view partial_suffix = ".part";
// Tries at a fresh name when one is taken, or was swept away before it could be held.
constexpr int name_attempts = 16;

// One observer for the whole process, empty until set. It has no lock, so it must be set before
// other threads start writing.
PartialWriteObserver& write_observer() {
    static PartialWriteObserver observer;
    return observer;
}

// Process id, a counter and a random word: no other launcher, earlier or running, and no other
// file of this one picks the same name.
std::string unique_part() {
    // The atomic counter keeps names apart between threads, while the random word is drawn once
    // per process. In process 4120 the third call with the word 0xab12cd gives "4120-3-00ab12cd".
    static std::atomic<unsigned> counter{0};
    static const unsigned random_word = std::random_device{}();
    // Large enough for the longest result: 20 digits of a 64-bit process id, 10 of the counter, 8
    // hex digits and two dashes make 40 characters plus the NUL.
    char text[64];
    std::snprintf(text, sizeof(text), "%lu-%u-%08x", platform::current_process_id(), ++counter,
                  random_word);
    return text;
}

// The last path component as UTF-8 bytes. u8string() yields char8_t text, so it is copied over
// character by character.
std::string name_text(const fs::path& path) {
    const auto text = path.filename().u8string();
    return std::string(text.begin(), text.end());
}

// The path only becomes part of the message; callers tell causes apart by the error code.
[[noreturn]] void throw_error(const std::error_code& error, const fs::path& path) {
    const auto text = path.u8string();
    throw std::system_error(error, std::string(text.begin(), text.end()));
}

void throw_if(const std::error_code& error, const fs::path& path) {
    if (error)
        throw_error(error, path);
}

} // namespace

PartialFile::PartialFile(const fs::path& target) : m_target(target) {
    const fs::path folder = target.parent_path();
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        const fs::path candidate = folder / fs::u8path(std::string(partial_prefix) + unique_part() +
                                                       std::string(partial_suffix));
        const std::error_code error = m_file.create(candidate);
        // Only a taken name earns another try. Success is an empty code, which also differs from
        // file_exists, so throw_if() lets it pass and the constructor returns; any other error is
        // thrown at once, under the target's name.
        if (error != std::errc::file_exists) {
            throw_if(error, target);
            return;
        }
    }
    throw_error(std::make_error_code(std::errc::file_exists), target);
}

// Runs after a successful commit too, so HeldFile::discard() must do nothing to a file that has
// already been moved.
PartialFile::~PartialFile() {
    discard();
}

void PartialFile::write(const char* data, std::size_t size) {
    throw_if(m_file.write(data, size), m_target);
    if (const auto& observer = write_observer())
        observer(m_file.path(), m_target);
}

void PartialFile::commit(Durability durability) {
    throw_if(m_file.commit_to(m_target, durability == Durability::flushed), m_target);
}

void PartialFile::discard() {
    m_file.discard();
}

void write_whole_file(const fs::path& target, std::string_view content, Durability durability) {
    PartialFile file(target);
    file.write(content);
    file.commit(durability);
}

void copy_whole_file(const fs::path& source, const fs::path& target, Durability durability) {
    // Streams don't say why an open failed, so errno is read instead. It is cleared first so that
    // an older error is not reported; if it is still 0 afterwards, a plain io_error stands in.
    errno = 0;
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw std::system_error(errno != 0 ? std::error_code(errno, std::generic_category())
                                           : std::make_error_code(std::errc::io_error));
    // Created only once the source is open, so a missing source leaves the target's folder
    // untouched.
    PartialFile file(target);
    std::vector<char> buffer(256 * 1024);
    // A short read sets eof and ends the loop after its bytes are written. A source of 614400
    // bytes arrives as 262144, 262144 and 90112; an empty one makes a single write of size 0.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        file.write(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    // Reaching the end sets eof and fail but not bad, so this catches real read errors. It must
    // come before the commit, or a cut-off copy would replace the target.
    if (in.bad())
        throw std::system_error(std::make_error_code(std::errc::io_error));
    file.commit(durability);
}

WorkFolder::WorkFolder(const fs::path& parent, std::string_view stem) {
    std::error_code error;
    fs::create_directories(parent, error);
    throw_if(error, parent);
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        const fs::path candidate = parent / fs::u8path(std::string(stem) + unique_part());
        error = m_folder.create(candidate);
        if (error != std::errc::file_exists) {
            throw_if(error, candidate);
            return;
        }
    }
    throw_error(std::make_error_code(std::errc::file_exists), parent);
}

void WorkFolder::commit_as(const fs::path& target) {
    std::error_code error;
    // The old folder goes first because a directory can't be renamed onto one that has content; a
    // missing target is no error to remove_all(). The flush comes last, since it is the renamed
    // entry that has to reach the disk.
    fs::remove_all(target, error);
    throw_if(error, target);
    throw_if(m_folder.move_to(target), target);
    throw_if(platform::flush_folder(target.parent_path()), target.parent_path());
}

namespace {

// "<digits>-<digits>-<8 hex digits>", as unique_part() writes it.
bool is_unique_part(std::string_view text) {
    // Takes a non-empty run of digits and the `end` after it off the front of `text`.
    // "4120-3-00ab12cd" shrinks to "3-00ab12cd" and then to "00ab12cd", which must be exactly
    // eight lower-case hex digits.
    auto digits = [&](char end) {
        const std::size_t stop = text.find(end);
        if (stop == 0 || stop == std::string_view::npos ||
            text.substr(0, stop).find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        text.remove_prefix(stop + 1);
        return true;
    };
    return digits('-') && digits('-') && text.size() == 8 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

bool is_partial_file_name(std::string_view name) {
    // The length test keeps prefix and suffix from overlapping and leaves at least one character
    // between them: with 9 and 5 characters, names of up to 14 are refused.
    if (name.size() <= partial_prefix.size() + partial_suffix.size() ||
        !name.starts_with(partial_prefix) || !name.ends_with(partial_suffix))
        return false;
    name.remove_prefix(partial_prefix.size());
    name.remove_suffix(partial_suffix.size());
    return is_unique_part(name);
}

void sweep_partial_files(const fs::path& folder, SweepDepth depth) {
    // The name is tested first, which spares other files a status query. is_regular_file() follows
    // links, hence the separate is_symlink() test.
    auto consider = [](const fs::directory_entry& entry) {
        std::error_code error;
        if (is_partial_file_name(name_text(entry.path())) && entry.is_regular_file(error) &&
            !entry.is_symlink(error))
            platform::remove_file_if_unheld(entry.path());
    };
    // Sweeping is best effort: a folder that can't be opened, or an error while stepping, ends the
    // loop without an exception.
    std::error_code error;
    if (depth == SweepDepth::this_folder) {
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            consider(*it);
        return;
    }
    for (fs::recursive_directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error))
        consider(*it);
}

void sweep_work_folders(const fs::path& parent, std::string_view stem) {
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        std::error_code entry_error;
        const std::string name = name_text(path);
        // The order matters: substr() would throw on a name shorter than the stem, and
        // starts_with() rules that out. The rest must be a unique part, so a sweep for "a-" leaves
        // "a-b-12-3-00ab12cd" alone.
        if (!name.starts_with(stem) ||
            !is_unique_part(std::string_view(name).substr(stem.size())) ||
            it->is_symlink(entry_error) || !it->is_directory(entry_error))
            continue;
        platform::remove_folder_if_unheld(path);
    }
}

std::string path_text(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

void discard_open_partial_files() {
    platform::release_all_held();
}

// Passing an empty function switches the observer off again.
void set_partial_write_observer(PartialWriteObserver observer) {
    write_observer() = std::move(observer);
}

} // namespace corvane::files
