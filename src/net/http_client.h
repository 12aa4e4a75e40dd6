#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace corvane::net {

// A request failed before a final status could be read: bad URL, no connection, TLS,
// time-out, a redirect to another scheme, a body cut short, a local write error.
// The message is shown to the player after a fixed prefix, so it is written for them.
class NetworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown by a request, a download or a fetch that was asked to stop before it ended.
class DownloadStopped : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// Largest file fetched without a size known beforehand (mods, the injector, game files whose
// metadata names no size): far above any real one, low enough that an endless body from a
// broken server ends with a clear failure instead of filling the disk.
inline constexpr std::uint64_t max_unsized_download = 2ull * 1024 * 1024 * 1024;

struct ClientOptions {
    // PEM file of trusted roots used instead of the system store; empty for the system store.
    std::filesystem::path ca_bundle;
    long max_redirects = 10;
};

// Bounds the connection set-up and every single wait for data, never the whole transfer.
struct Timeout {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds stall;

    static Timeout seconds(long value) {
        return {std::chrono::seconds(value), std::chrono::seconds(value)};
    }
};

struct TextResponse {
    long status = 0;
    std::string text; // decoded to UTF-8 by the declared charset
    std::string content_type;
};

struct BytesResponse {
    long status = 0;
    std::string body; // raw bytes after content decoding
    std::string content_type;
};

// Receives each piece of a streamed body; returning normally keeps the transfer going.
// Throwing aborts the transfer and the exception reaches the caller.
using ChunkObserver = std::function<void(const char* data, std::size_t size)>;

// While one lives, the requests this thread makes one after another keep their connections
// for the next (the sign-in, the mod list, each missing mod: no new TCP and TLS set-up each
// time). They are closed when the last scope of the thread ends; outside any scope nothing is
// kept open, so no idle connection outlasts the work that opened it.
class ConnectionReuse {
public:
    ConnectionReuse();
    ~ConnectionReuse();
    ConnectionReuse(const ConnectionReuse&) = delete;
    ConnectionReuse& operator=(const ConnectionReuse&) = delete;
};

// One small client on libcurl for every request of the launcher. https only (also for
// redirects), certificates always verified, no automatic retry, no headers of our own except
// Content-Type on POST. Safe to use from several threads at once: each call has its own handle.
class HttpClient {
public:
    explicit HttpClient(ClientOptions options = {});

    const ClientOptions& options() const { return m_options; }

    // GET, body read whole and decoded to UTF-8 by its declared charset. A body longer than
    // `max_body` bytes (counted after gzip/deflate are undone) fails with NetworkError. Once
    // `stop` is requested it ends soon (within a second while nothing arrives) with
    // DownloadStopped.
    TextResponse get_text(const std::string& url, Timeout timeout, std::size_t max_body,
                          std::stop_token stop = {}) const;

    // GET, body read whole as bytes, at most `max_body` of them; `stop` as for get_text.
    BytesResponse get_bytes(const std::string& url, Timeout timeout, std::size_t max_body,
                            std::stop_token stop = {}) const;

    // GET streamed to `target` in pieces of at most 8192 bytes. The file appears under its
    // final name only when the status is 200 and the whole body has been written; on any
    // other status nothing is written and the status is returned; on a failure nothing stays
    // under the final name and NetworkError is thrown. `observer`, when given, sees every
    // piece before it is written (for hashing while streaming). A body longer than
    // max_unsized_download fails.
    long download_to_file(const std::string& url, const std::filesystem::path& target,
                          Timeout timeout, const ChunkObserver& observer = {}) const;

    // POST of a JSON text with Content-Type: application/json; the answer's body is read
    // whatever the status, at most `max_body` bytes of it. The body may carry a secret, so a
    // redirect to another origin (scheme, host, port) fails instead of being followed.
    BytesResponse post_json(const std::string& url, const std::string& json_body, Timeout timeout,
                            std::size_t max_body) const;

private:
    ClientOptions m_options;
};

} // namespace corvane::net
