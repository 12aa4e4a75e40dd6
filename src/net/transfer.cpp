#include "net/transfer.h"

#include "files/ascii_text.h"
#include "files/failure_text.h"
#include "files/file_hash.h"
#include "net/url.h"

#include <algorithm>
#include <utility>

namespace corvane::net {

namespace {

// Bodies read into memory are lists and small metadata; anything bigger is not one of them.
constexpr std::uint64_t max_memory_body = 64ull * 1024 * 1024;
// Bytes handed to the file writer at once: fewer, bigger writes (16 KiB ones cost the writer a
// fifth more processor time, and it then fell behind).
constexpr std::size_t write_batch = 64 * 1024;

bool curl_code_worth_retrying(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_COULDNT_RESOLVE_HOST:
        return false;
    default:
        return true;
    }
}

bool status_worth_retrying(long status) {
    return status >= 500 || status == 408 || status == 429;
}

Failure status_failure(long status) {
    return Failure{"서버가 " + std::to_string(status) + " 상태로 응답했습니다",
                   status_worth_retrying(status)};
}

} // namespace

Transfer::Transfer(CURLM* multi, Job job)
    : m_multi(multi), m_job(std::move(job)), m_easy(curl_easy_init()) {
    if (m_easy == nullptr)
        throw NetworkError("네트워크 요청을 준비하지 못했습니다.");
}

Transfer::~Transfer() {
    if (m_added)
        curl_multi_remove_handle(m_multi, m_easy);
    curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_headers);
    if (m_file && !m_handed_over)
        m_file->abandon();
}

void Transfer::start(const ParallelDownloadOptions& options, FileWriter* writer) {
    m_writer = writer;
    if (!m_job.to_memory)
        m_file = std::make_shared<FileWriter::File>(m_job.request->target, m_job.request->sha1);
    set_options(options);
    if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK)
        throw NetworkError("네트워크 요청을 준비하지 못했습니다.");
    m_added = true;
}

void Transfer::set_options(const ParallelDownloadOptions& options) {
    m_url = encode_url(m_job.request->url);
    curl_easy_setopt(m_easy, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(m_easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_error);
    apply_transport_rules(m_easy, options.client, options.timeout.connect);
    // Over HTTP/2 the streams share the line by weight: files that work or other files
    // wait for take a bigger share than the bulk beside them.
    if (m_job.request->priority != Priority::normal)
        curl_easy_setopt(m_easy, CURLOPT_STREAM_WEIGHT, 256L);
    apply_stall_limit(m_easy, options.timeout.stall);
    curl_easy_setopt(m_easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Waiting for an existing connection to multiplex on beats opening a new one.
    curl_easy_setopt(m_easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    m_checks.attach(m_easy);
    m_headers = curl_slist_append(m_headers, "Accept-Encoding:");
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
}

std::optional<Failure> Transfer::finish(CURLcode code) {
    if (m_exception)
        std::rethrow_exception(m_exception);
    if (auto failure = refusal())
        return failure;
    // The writer knows what went wrong and tells it.
    if (m_write_failed)
        return hand_over();
    if (auto failure = interruption(code))
        return failure;
    if (auto failure = answer_problem())
        return failure;
    return m_job.to_memory ? judge_memory_body() : hand_over();
}

// A body that is not taken however often it is asked for: too big, or in a coding never asked
// for.
std::optional<Failure> Transfer::refusal() const {
    if (m_too_big)
        return Failure{"응답이 너무 큽니다 (" + std::to_string(body_limit() / 1024 / 1024) +
                           " MiB 초과)",
                       false};
    if (!m_checks.refused_coding().empty())
        return Failure{"서버가 요청하지 않은 압축 형식(" + m_checks.refused_coding() +
                           ")으로 응답했습니다",
                       false};
    return std::nullopt;
}

// The transfer stopped before its end: stopped here for a wrong status or too many bytes, or by
// libcurl.
std::optional<Failure> Transfer::interruption(CURLcode code) const {
    if (m_wrong_status != 0)
        return status_failure(m_wrong_status);
    if (m_too_long)
        return Failure{"파일 크기가 예상과 다릅니다", true};
    if (code == CURLE_OK)
        return std::nullopt;
    // Once the request went out, a time-out is the server's silence, not the set-up's.
    curl_off_t request_sent = 0;
    curl_easy_getinfo(m_easy, CURLINFO_PRETRANSFER_TIME_T, &request_sent);
    return Failure{files::with_detail(curl_failure_text(code, request_sent > 0), m_error),
                   curl_code_worth_retrying(code)};
}

// The transfer ran to its end, but what came is not the whole file asked for.
std::optional<Failure> Transfer::answer_problem() const {
    if (const auto problem = m_checks.body_problem(m_easy))
        return Failure{*problem, true};
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        return status_failure(status);
    const auto& expected = m_job.request->size;
    if (expected && m_received != *expected)
        return Failure{"파일 크기가 예상과 다릅니다 (" + std::to_string(m_received) + "/" +
                           std::to_string(*expected) + " 바이트)",
                       true};
    return std::nullopt;
}

std::optional<Failure> Transfer::judge_memory_body() {
    const std::string& sha1 = m_job.request->sha1;
    const std::string actual = m_hasher.finish_hex();
    if (!sha1.empty() && actual != files::ascii_lower(sha1))
        return Failure{files::sha1_mismatch_text(actual, files::ascii_lower(sha1)), true};
    return std::nullopt;
}

std::optional<Failure> Transfer::hand_over() {
    m_writer->finish(m_file, std::exchange(m_pending, {}));
    m_handed_over = true;
    return std::nullopt;
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    try {
        return self->write(data, size * count);
    } catch (...) {
        self->m_exception = std::current_exception();
        return 0;
    }
}

// Returning less than `total` stops the transfer; finish() then tells why.
std::size_t Transfer::write(char* data, std::size_t total) {
    if (m_received == 0 && !answered_200())
        return 0;
    if (!has_room_for(total))
        return 0;
    m_received += total;
    if (m_job.to_memory) {
        m_hasher.update(data, total);
        m_memory.append(data, total);
        return total;
    }
    if (m_file->failed()) {
        m_write_failed = true;
        return 0;
    }
    pass_to_writer(data, total);
    return total;
}

// Only the body of a 200 is the file; any other answer's body is not kept.
bool Transfer::answered_200() {
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        m_wrong_status = status;
    return status == 200;
}

bool Transfer::has_room_for(std::size_t total) {
    const auto& expected = m_job.request->size;
    if (expected && m_received + total > *expected) {
        m_too_long = true;
        return false;
    }
    if ((m_job.to_memory || !expected) && m_received + total > body_limit()) {
        m_too_big = true;
        return false;
    }
    return true;
}

// Called with `total` already counted in m_received. A batch never grows past its size: what
// would overflow it goes out first, so a transfer holds at most one batch (or one piece).
void Transfer::pass_to_writer(const char* data, std::size_t total) {
    // The writer makes the partial file as soon as the body begins: a file on its way shows on
    // disk (and a run killed now leaves it for the next to sweep), however small the batch held
    // here.
    if (m_received == total)
        m_writer->write(m_file, {});
    if (!m_pending.empty() && m_pending.size() + total > write_batch)
        m_writer->write(m_file, std::exchange(m_pending, {}));
    // One allocation per batch (a growing string copies itself as it doubles), no bigger
    // than what is left of the file.
    if (m_pending.empty()) {
        std::uint64_t room = write_batch;
        if (const auto& expected = m_job.request->size)
            room = std::min<std::uint64_t>(room, *expected - (m_received - total));
        m_pending.reserve(std::max<std::size_t>(total, static_cast<std::size_t>(room)));
    }
    m_pending.append(data, total);
    if (m_pending.size() >= write_batch)
        m_writer->write(m_file, std::exchange(m_pending, {}));
}

// Bodies read into memory are metadata; files of unknown size get their own limit or the
// download ceiling.
std::uint64_t Transfer::body_limit() const {
    return m_job.to_memory ? max_memory_body
                           : m_job.request->size_limit.value_or(max_unsized_download);
}

} // namespace corvane::net
