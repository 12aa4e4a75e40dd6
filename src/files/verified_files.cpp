/*
 * Spares repeated hashing by keeping, per normalised path, the SHA-1 a file was found to have
 * along with its size, modification time and the moment of the check. matches() answers from that
 * record while it still fits the file on disk, and otherwise hashes the file and stores the result
 * through remember(). moved() renames records after a folder rename. m_mutex guards the map, but
 * hashing runs outside it, so threads can hash different files at once.
 */
#include "files/verified_files.h"
#include "files/ascii_text.h"

#include <algorithm>
#include <cctype>

#include "files/file_hash.h"

namespace corvane::files {

namespace fs = std::filesystem;

VerifiedFiles::VerifiedFiles(std::chrono::steady_clock::duration lifetime) : m_lifetime(lifetime) {}

// Fills in everything but sha1, which the caller adds. A missing file, a link or a failed query
// gives nullopt.
std::optional<VerifiedFiles::Seen> VerifiedFiles::look_at(const fs::path& path) {
    std::error_code error;
    // A link is never taken for the file that was checked.
    if (!fs::is_regular_file(fs::symlink_status(path, error)))
        return std::nullopt;
    Seen seen;
    seen.size = fs::file_size(path, error);
    if (error)
        return std::nullopt;
    seen.modified = fs::last_write_time(path, error);
    if (error)
        return std::nullopt;
    seen.when = std::chrono::steady_clock::now();
    return seen;
}

VerifiedFiles::Key VerifiedFiles::key(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    // Normalising works on the text alone, so "/game/./mods/../a.jar" becomes "/game/a.jar"
    // without asking the disk. If absolute() fails, the path is used as given.
    return (error ? path : absolute).lexically_normal().native();
}

bool VerifiedFiles::matches(const fs::path& path, std::string_view sha1,
                            std::optional<std::uint64_t> size) {
    const std::string wanted = ascii_lower(sha1);
    {
        // The lock must end with this block: file_matches() may read a large file, and remember()
        // takes the same mutex, which can't be locked twice by one thread.
        const std::lock_guard lock(m_mutex);
        const auto found = m_seen.find(key(path));
        if (found != m_seen.end()) {
            const Seen& before = found->second;
            const auto now = look_at(path);
            // The age counts from the moment the record was stored; a hit does not renew it.
            if (now && before.sha1 == wanted && now->size == before.size &&
                now->modified == before.modified && now->when - before.when < m_lifetime &&
                (!size || *size == now->size))
                return true;
            m_seen.erase(found);
        }
    }
    if (!file_matches(path, sha1, size))
        return false;
    remember(path, sha1);
    return true;
}

void VerifiedFiles::remember(const fs::path& path, std::string_view sha1) {
    auto seen = look_at(path);
    const std::lock_guard lock(m_mutex);
    if (!seen) {
        // No regular file is there now, so an older record under this path must not survive.
        m_seen.erase(key(path));
        return;
    }
    seen->sha1 = ascii_lower(sha1);
    m_seen[key(path)] = std::move(*seen);
}

void VerifiedFiles::moved(const fs::path& from_path, const fs::path& to_path) {
    // Keys are normal forms, so what lies inside a folder starts with its key and a separator.
    Key from = key(from_path);
    Key to = key(to_path);
    // The added separator keeps siblings out: moving "/w/game" must not catch "/w/game2/a.jar".
    for (Key* folder : {&from, &to})
        if (folder->empty() || folder->back() != fs::path::preferred_separator)
            folder->push_back(fs::path::preferred_separator);
    const std::lock_guard lock(m_mutex);
    // Renamed records are collected aside, because inserting while walking the map could rehash it
    // and invalidate the iterator.
    std::unordered_map<Key, Seen> kept;
    for (auto it = m_seen.begin(); it != m_seen.end();) {
        if (it->first.size() > from.size() && it->first.compare(0, from.size(), from) == 0) {
            kept.emplace(to + it->first.substr(from.size()), std::move(it->second));
            it = m_seen.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [path, seen] : kept)
        m_seen[path] = std::move(seen);
}

} // namespace corvane::files
