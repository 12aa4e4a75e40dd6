#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>
#include <type_traits>

#include "files/partial_file.h"
#include "files/text_decoding.h"
#include "net/transfer_checks.h"
#include "net/url.h"

namespace corvane::net {

namespace {

constexpr std::size_t piece_size = 8192;

// The handle kept by this thread's ConnectionReuse scopes: libcurl keeps its connections and
// TLS sessions with the handle. Connections are never shared between threads, which libcurl
// does not support. The handle goes when the last scope ends, so this needs no destructor of
// its own (MinGW's thread-local destructors may run after the storage is gone).
struct ThreadHandle {
    CURL* handle = nullptr;
    bool in_use = false;
    int scopes = 0;

    void drop_unless_kept() {
        if (scopes == 0 && !in_use && handle) {
            curl_easy_cleanup(handle);
            handle = nullptr;
        }
    }
};

ThreadHandle& thread_handle() {
    static_assert(std::is_trivially_destructible_v<ThreadHandle>);
    thread_local ThreadHandle kept;
    return kept;
}

class CurlHandle {
public:
    CurlHandle() {
        ThreadHandle& kept = thread_handle();
        // A request made from inside another's callback gets a handle of its own.
        if (kept.scopes > 0 && !kept.in_use) {
            if (!kept.handle)
                kept.handle = curl_easy_init();
            if (kept.handle) {
                kept.in_use = true;
                m_kept = &kept;
            }
            m_handle = kept.handle;
        } else {
            m_handle = curl_easy_init();
        }
        if (!m_handle)
            throw NetworkError("네트워크 요청을 준비하지 못했습니다.");
    }
    ~CurlHandle() {
        if (m_kept) {
            // Its options point into this request's frame: none may outlive it.
            curl_easy_reset(m_handle);
            m_kept->in_use = false;
            m_kept->drop_unless_kept(); // a scope that ended while this request ran
        } else {
            curl_easy_cleanup(m_handle);
        }
        curl_slist_free_all(m_headers);
    }
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;

    CURL* get() const { return m_handle; }
    void add_header(const char* header) { m_headers = curl_slist_append(m_headers, header); }
    curl_slist* headers() const { return m_headers; }

private:
    CURL* m_handle = nullptr;
    ThreadHandle* m_kept = nullptr;
    curl_slist* m_headers = nullptr;
};

// State shared with curl's callbacks during one transfer.
struct Transfer {
    std::chrono::milliseconds stall{};
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    curl_off_t last_downloaded = 0;
    curl_off_t last_uploaded = 0;
    // The connect time-out covers the set-up; waits for data are timed from the connection on.
    bool connected = false;
    bool stalled = false;
    std::stop_token stop;
    bool stopped = false;
    CURL* curl = nullptr;
    // Decides from the final status whether the body is read at all.
    std::function<bool(long)> accept_body;
    bool body_refused = false;
    std::function<void(const char*, std::size_t)> sink;
    std::exception_ptr sink_error;
    TransferChecks checks;
};

enum class Redirects { any_https, same_origin };

// Appends one piece of a body read into memory, refusing to grow past `limit`.
void append_bounded(std::string& body, const char* data, std::size_t size, std::size_t limit) {
    if (size > limit - std::min(limit, body.size()))
        throw NetworkError("서버의 응답이 너무 큽니다 (최대 " + std::to_string(limit / 1024) +
                           " KiB)");
    body.append(data, size);
}

int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->stop.stop_requested()) {
        transfer->stopped = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!transfer->connected) {
        // Set once the connection is ready, also when it is one kept from an earlier request
        // (whose TLS set-up time stays 0).
        curl_off_t connected_after = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_PRETRANSFER_TIME_T, &connected_after);
        if (connected_after == 0)
            return 0;
        transfer->connected = true;
        transfer->last_activity = now;
    }
    if (downloaded != transfer->last_downloaded || uploaded != transfer->last_uploaded) {
        transfer->last_downloaded = downloaded;
        transfer->last_uploaded = uploaded;
        transfer->last_activity = now;
        return 0;
    }
    if (now - transfer->last_activity > transfer->stall) {
        transfer->stalled = true;
        return 1;
    }
    return 0;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t total = size * count;
    transfer->last_activity = std::chrono::steady_clock::now();
    if (transfer->accept_body) {
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        if (!transfer->accept_body(status)) {
            transfer->body_refused = true;
            return 0; // ends the transfer without reading the rest
        }
    }
    try {
        // Decoded bodies may arrive in larger blocks than asked for; hand them on in pieces.
        for (std::size_t offset = 0; offset < total; offset += piece_size)
            transfer->sink(data + offset, std::min(piece_size, total - offset));
    } catch (...) {
        transfer->sink_error = std::current_exception();
        return 0;
    }
    return total;
}

std::string describe_failure(CURLcode code, const Transfer& transfer, const char* detail,
                             const std::string& url) {
    // libcurl's own words stay, in parentheses, for whoever helps the player.
    const std::string words = detail && *detail ? detail : curl_easy_strerror(code);
    return files::with_detail(curl_failure_text(code, transfer.stalled), url + ": " + words);
}

struct Outcome {
    long status = 0;
    std::string content_type;
};

// Runs one request with the product's rules; the body goes to `sink` piece by piece.
Outcome perform(const ClientOptions& options, const std::string& url, Timeout timeout,
                const std::function<void(const char*, std::size_t)>& sink,
                const std::string* post_body, std::function<bool(long)> accept_body = {},
                Redirects redirects = Redirects::any_https, std::stop_token stop = {}) {
    ensure_curl_initialised();
    const std::string encoded = encode_url(url);
    if (!is_https_url(encoded))
        throw NetworkError("https 주소가 아니므로 요청하지 않았습니다: " + url);

    CurlHandle handle;
    CURL* curl = handle.get();
    Transfer transfer;
    transfer.stall = timeout.stall;
    transfer.sink = sink;
    transfer.curl = curl;
    transfer.accept_body = std::move(accept_body);
    transfer.stop = std::move(stop);
    char error_buffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, encoded.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    apply_transport_rules(curl, options, timeout.connect);
    // One request at a time gains nothing from HTTP/2, and libcurl 7.88 held such transfers,
    // read through this small buffer, on HTTP/2's flow control for round trip after round trip.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(piece_size));
    transfer.checks.attach(curl);
    if (redirects == Redirects::same_origin)
        transfer.checks.keep_to_one_origin();
    handle.add_header("Accept-Encoding:");
    handle.add_header("Expect:");
    if (post_body) {
        handle.add_header("Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(post_body->size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers());

    const CURLcode code = curl_easy_perform(curl);
    if (transfer.stopped)
        throw DownloadStopped("요청이 중단되었습니다: " + url);
    if (transfer.sink_error)
        std::rethrow_exception(transfer.sink_error);
    if (!transfer.checks.refused_redirect().empty())
        throw NetworkError("다른 서버로 보내는 리디렉션은 따르지 않습니다 (" + url + " → " +
                           transfer.checks.refused_redirect() + ")");
    if (!transfer.checks.refused_coding().empty())
        throw NetworkError("서버가 요청하지 않은 압축 형식(" + transfer.checks.refused_coding() +
                           ")으로 응답했습니다 (" + url + ")");
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.body_refused))
        throw NetworkError(describe_failure(code, transfer, error_buffer, url));
    if (code == CURLE_OK)
        if (const auto problem = transfer.checks.body_problem(curl))
            throw NetworkError(*problem + " (" + url + ")");

    Outcome outcome;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status);
    const char* content_type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
    if (content_type)
        outcome.content_type = content_type;
    return outcome;
}

} // namespace

ConnectionReuse::ConnectionReuse() {
    ++thread_handle().scopes;
}

ConnectionReuse::~ConnectionReuse() {
    ThreadHandle& kept = thread_handle();
    --kept.scopes;
    kept.drop_unless_kept();
}

HttpClient::HttpClient(ClientOptions options) : m_options(std::move(options)) {}

TextResponse HttpClient::get_text(const std::string& url, Timeout timeout, std::size_t max_body,
                                  std::stop_token stop) const {
    const BytesResponse bytes = get_bytes(url, timeout, max_body, std::move(stop));
    return {bytes.status, files::decode_text(bytes.body, files::charset_of(bytes.content_type)),
            bytes.content_type};
}

BytesResponse HttpClient::get_bytes(const std::string& url, Timeout timeout, std::size_t max_body,
                                    std::stop_token stop) const {
    BytesResponse response;
    const Outcome outcome = perform(
        m_options, url, timeout,
        [&](const char* data, std::size_t size) {
            append_bounded(response.body, data, size, max_body);
        },
        nullptr, {}, Redirects::any_https, std::move(stop));
    response.status = outcome.status;
    response.content_type = outcome.content_type;
    return response;
}

BytesResponse HttpClient::post_json(const std::string& url, const std::string& json_body,
                                    Timeout timeout, std::size_t max_body) const {
    BytesResponse response;
    const Outcome outcome = perform(
        m_options, url, timeout,
        [&](const char* data, std::size_t size) {
            append_bounded(response.body, data, size, max_body);
        },
        &json_body, {}, Redirects::same_origin);
    response.status = outcome.status;
    response.content_type = outcome.content_type;
    return response;
}

long HttpClient::download_to_file(const std::string& url, const std::filesystem::path& target,
                                  Timeout timeout, const ChunkObserver& observer) const {
    auto failed = [&](const std::string& what, const std::system_error& error) {
        return NetworkError(what + files::path_text(target) + " (" +
                            files::describe_file_error(error.code()) + ")");
    };
    // Made at the first piece of a 200 answer; removed on every way out unless committed.
    std::optional<files::PartialFile> file;
    std::uint64_t written = 0;
    auto open_partial = [&] {
        try {
            file.emplace(target);
        } catch (const std::system_error& error) {
            throw failed("파일을 만들 수 없습니다: ", error);
        }
    };

    const Outcome outcome = perform(
        m_options, url, timeout,
        [&](const char* data, std::size_t size) {
            if (!file)
                open_partial();
            written += size;
            if (written > max_unsized_download)
                throw NetworkError("파일이 너무 큽니다 (최대 " +
                                   std::to_string(max_unsized_download >> 20) +
                                   " MiB): " + files::path_text(target));
            if (observer)
                observer(data, size);
            try {
                file->write(data, size);
            } catch (const std::system_error& error) {
                throw failed("파일을 쓰지 못했습니다: ", error);
            }
        },
        nullptr, [](long status) { return status == 200; });
    if (outcome.status != 200)
        return outcome.status;
    if (!file)
        open_partial(); // a complete, empty body
    try {
        file->commit(files::Durability::renamed);
    } catch (const std::system_error& error) {
        throw failed("파일을 제자리에 옮기지 못했습니다: ", error);
    }
    return outcome.status;
}

} // namespace corvane::net
