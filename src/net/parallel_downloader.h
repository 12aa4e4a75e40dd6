#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/verified_files.h"
#include "net/http_client.h"

namespace corvane::net {

// How soon a file is asked for, against the others of its download.
enum class Priority {
    // In the order given (bigger files first among those admitted together).
    normal,
    // Before files already waiting that are normal: work waits for it (a runtime that tools run
    // on while the rest comes in).
    early,
    // Before all others: files that follow from it wait for it (an index).
    leads,
};

// A target's path held as its text alone: a std::filesystem::path also keeps each of its
// components, some 500 bytes for an asset's path, and a download holds tens of thousands.
class TargetPath {
public:
    TargetPath() = default;
    TargetPath(const std::filesystem::path& path) : m_text(path.native()) {}
    TargetPath(std::filesystem::path&& path) : m_text(std::move(path).native()) {}

    std::filesystem::path path() const { return m_text; }
    operator std::filesystem::path() const { return m_text; }
    const std::filesystem::path::string_type& native() const { return m_text; }
    bool empty() const { return m_text.empty(); }
    std::filesystem::path filename() const { return path().filename(); }
    std::filesystem::path parent_path() const { return path().parent_path(); }

    friend bool operator==(const TargetPath& a, const TargetPath& b) {
        return a.m_text == b.m_text;
    }
    friend bool operator==(const TargetPath& a, const std::filesystem::path& b) {
        return a.path() == b;
    }

private:
    std::filesystem::path::string_type m_text;
};

struct DownloadRequest {
    std::string url;
    TargetPath target;
    std::string sha1; // lower- or upper-case hex; empty when not known
    std::optional<std::uint64_t> size;
    Priority priority = Priority::normal;
    // Largest body taken when `size` is not known (metadata read whole afterwards); nothing:
    // the download ceiling, max_unsized_download.
    std::optional<std::uint64_t> size_limit = std::nullopt;
};

struct ParallelDownloadOptions {
    ClientOptions client;
    Timeout timeout = Timeout::seconds(20);
    // Transfers in flight at once, at most. Over HTTP/2 they are streams on a few connections, and
    // small files need many of them to keep a distant server's pipe full: at 100 ms, thousands
    // of small assets take a round trip per 768 of them. How many are used follows the rate
    // measured (256 until then, fewer on a slow line so that no stream waits long for its turn).
    // Six connections of a server allowing 128 streams each (nginx's default) carry 768.
    int max_parallel = 768;
    // Connections to one host. HTTP/1.1 carries one transfer per connection, so this is its
    // concurrency (the rest wait for a free connection); over HTTP/2 the transfers in flight
    // are spread over them as streams, so that no one connection's window holds the line back.
    int max_host_connections = 6;
    // Tries per file, counting the first. Only failures that may pass (connection trouble,
    // 5xx, 408, 429, a body cut short or corrupted on the way) are tried again, after
    // `first_backoff`, then twice that, and so on.
    int attempts = 3;
    std::chrono::milliseconds first_backoff{300};
};

// How far a download has come: the files in place (present ones included) and the bytes (files
// in place at their size, and what has arrived of the others), out of the files known so far and
// their known sizes. Each file counts once, however many requests name it.
struct DownloadProgress {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    std::size_t total_files = 0;
    std::uint64_t total_bytes = 0;
    // Files that were not found in place and are fetched (or were), so far.
    std::size_t fetching = 0;
};

// Files that a file of a download names and that are fetched in the same download once it is in
// place (an index, the objects it lists): given the file in place, the requests it adds.
using FollowUps = std::function<std::vector<DownloadRequest>(const DownloadRequest& in_place)>;

struct DownloadSummary {
    std::size_t fetched = 0;
    std::size_t already_present = 0;
};

struct Connections;

// Fetches many files at once on one libcurl multi handle: bounded concurrency, connections
// kept alive between files and between calls, HTTP/2 multiplexing where the server offers it.
// The product's transport rules hold here too: https only (also for redirects), certificates
// always verified, a connect and a stall time-out instead of a whole-transfer one.
//
// Every file is written beside its target and checked while it streams (status 200, size,
// SHA-1); it is renamed onto its final path only when everything is right, so a wrong or
// partial file never stands under the final name. A file already present with the right size
// and SHA-1 is not fetched again; a wrong one is replaced. Files fetched or found right are
// remembered (verified_files()), so a second check soon after reads only their size and time.
//
// One object is used from one thread at a time; every callback runs on that thread.
class ParallelDownloader {
public:
    explicit ParallelDownloader(ParallelDownloadOptions options = {});
    ~ParallelDownloader();
    ParallelDownloader(const ParallelDownloader&) = delete;
    ParallelDownloader& operator=(const ParallelDownloader&) = delete;

    const ParallelDownloadOptions& options() const { return m_options; }

    // Brings every target into place. `on_progress` is told each time one more file is in
    // place, and while files come in, about every 100 ms. Requests naming the same target are
    // fetched once. `follow_ups` is asked about every file once it is in place; the requests it
    // gives join the download at once, so the line does not idle while an index is read. Throws
    // NetworkError naming the file after its last try; the other transfers are then stopped and
    // their partial files removed. An exception thrown by the callback stops everything the same
    // way and reaches the caller. Throws DownloadStopped soon after `stop` is requested.
    DownloadSummary download(const std::vector<DownloadRequest>& requests,
                             const std::function<void(const DownloadProgress&)>& on_progress = {},
                             const FollowUps& follow_ups = {}, std::stop_token stop = {});

    // Reads one body whole into memory (status 200 only) with the same rules and retries;
    // checked against `sha1` when one is given. A body over 64 MiB is refused. Throws
    // DownloadStopped soon after `stop` is requested. `on_arriving` is told the bytes received
    // so far about every 100 ms while the body comes in (from nothing again on a new try).
    std::string fetch(const std::string& url, std::string_view sha1 = {}, std::stop_token stop = {},
                      const std::function<void(std::uint64_t received)>& on_arriving = {});

    // A body asked for on a guess beside a fetch: what is expected at `url`, checked against
    // `sha1`.
    struct Guess {
        std::string url;
        std::string sha1;
    };
    struct Fetched {
        std::string body;
        // Each guess's body, in their order: nothing for one that failed or was not right.
        std::vector<std::optional<std::string>> guesses;
    };
    // fetch() with `guesses` asked for at the same time, on the same connections: a file that
    // the fetched one will name costs no round trip of its own when the guess was right. A
    // guess is tried once and its failure ends nothing. Returns when all of them have ended.
    Fetched fetch_with_guesses(const std::string& url, std::string_view sha1,
                               const std::vector<Guess>& guesses, std::stop_token stop = {},
                               const std::function<void(std::uint64_t received)>& on_arriving = {});

    // Opens the host's connections to the origin of `url` beside the next fetch or download, so
    // that a download soon after finds them made: each is a HEAD of the origin's root, whose
    // answer is not used. Nothing when the origin was asked for before.
    void open_connections(const std::string& url);

    // False once the origin of `url` has answered this downloader over HTTP/1.1 only: a second
    // request beside one in flight then waits for a new connection's handshakes, longer than
    // for the first one's answer.
    bool carries_at_once(const std::string& url);

    // The files this downloader has written or found right; for others that check the same
    // files (a runtime's unpacked files) to share.
    files::VerifiedFiles& verified_files() { return m_verified; }

private:
    Connections& connections();
    ParallelDownloadOptions m_options;
    files::VerifiedFiles m_verified;
    std::unique_ptr<Connections> m_connections;
};

} // namespace corvane::net
