#include "net/transfer_loop.h"

#include "files/partial_file.h"
#include "net/transfer_checks.h"
#include "net/url.h"
#include "platform/open_files.h"

#include <algorithm>
#include <iterator>
#include <thread>

namespace corvane::net {

namespace {

using Clock = std::chrono::steady_clock;

// Streams per HTTP/2 origin before a rate is known (a round of frames of about a second from
// 35 Mbit/s on, of under two on 20 Mbit/s until the first sample), and how often the rate is
// measured.
constexpr std::size_t initial_streams = 256;
constexpr auto rate_step = std::chrono::milliseconds(500);
constexpr auto first_rate_step = std::chrono::milliseconds(200);
// How often the bytes arriving are told while files come in.
constexpr auto progress_step = std::chrono::milliseconds(100);

std::string failure_message(const DownloadRequest& request, const Failure& failure) {
    std::string text = "파일을 받지 못했습니다";
    if (!request.target.empty())
        text += ": " + files::path_text(request.target.filename());
    text += " (" + request.url + ") - " + failure.reason;
    return text;
}

std::size_t bounded(double streams, std::size_t floor, std::size_t ceiling) {
    if (streams >= static_cast<double>(ceiling))
        return ceiling;
    return std::min(ceiling, std::max(floor, static_cast<std::size_t>(streams)));
}

// Streams on one connection share its bandwidth, and a server sends them their data in turn,
// a frame of up to 16 KiB each. A stream must get its next frame well within the stall time-out
// (20 s) even on a slow line, and a fast line needs many streams to stay full at a distance:
// so as many streams as make one round of frames last about a second at the rate measured.
// The turns are not even (streams that others wait for weigh more), so a round of 4 s left some
// streams without a byte for 20 s on a 20 Mbit/s line. Before anything is measured, `initial`.
std::size_t streams_for(std::optional<double> bytes_per_second, std::size_t initial,
                        std::size_t ceiling) {
    constexpr double frame_bytes = 16 * 1024;
    constexpr double round_seconds = 1;
    constexpr std::size_t floor = 8;
    if (!bytes_per_second)
        return std::min(initial, ceiling);
    return bounded(*bytes_per_second * round_seconds / frame_bytes, floor, ceiling);
}

// A line moves its rate times its round trip while a request goes out and its answer comes
// back: that many bytes must be in flight to keep it full, and small files (an asset is some
// tens of KiB) hold little each. More streams than that only cost the loop, which looks at each
// of them every turn: on a near line a few dozen keep it full. Before a round trip is known,
// no bound.
std::size_t streams_for_distance(std::optional<double> bytes_per_second,
                                 std::optional<std::chrono::microseconds> round_trip,
                                 std::size_t ceiling) {
    constexpr double small_file_bytes = 32 * 1024;
    constexpr std::size_t floor = 64;
    if (!bytes_per_second || !round_trip)
        return ceiling;
    const double in_flight = *bytes_per_second * std::chrono::duration<double>(*round_trip).count();
    return bounded(in_flight / small_file_bytes, floor, ceiling);
}

// Each transfer holds its partial file open; the connections, the writer and the rest of the
// program need some too.
std::size_t transfers_allowed() {
    constexpr std::size_t kept_for_the_rest = 128;
    constexpr std::size_t fewest = 16;
    const std::size_t limit = platform::open_file_limit();
    return limit > kept_for_the_rest + fewest ? limit - kept_for_the_rest : fewest;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// Only an answer from the origin itself counts, not one after a redirect elsewhere.
bool answered_over_http2(CURL* easy, const std::string& origin) {
    long version = 0;
    const char* effective = nullptr;
    return curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
           version >= CURL_HTTP_VERSION_2_0 &&
           curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
           effective != nullptr && origin_of(effective) == origin;
}

} // namespace

std::size_t host_connections(const ParallelDownloadOptions& options, std::size_t limit) {
    return static_cast<std::size_t>(std::max<long long>(
        1, std::min<long long>(options.max_host_connections, static_cast<long long>(limit))));
}

std::string origin_of(const std::string& encoded_url) {
    const std::size_t host = encoded_url.find("://");
    const std::size_t start = host == std::string::npos ? 0 : host + 3;
    return encoded_url.substr(0, encoded_url.find_first_of("/?#", start));
}

Connections::Connections() {
    ensure_curl_initialised();
    multi = curl_multi_init();
    if (multi == nullptr)
        throw NetworkError("네트워크 요청을 준비하지 못했습니다.");
}

Connections::~Connections() {
    for (const auto& [easy, origin] : m_opening) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);
}

void Connections::limit(std::size_t host_connections) {
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(host_connections));
    // Idle connections kept: those of a few origins.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(host_connections * 4));
}

void Connections::open(const std::string& url, std::size_t count,
                       const ParallelDownloadOptions& options) {
    const std::string encoded = encode_url(url);
    if (!is_https_url(encoded))
        return;
    const auto origin = origins.insert(origin_of(encoded)).first;
    if (!m_opened.insert(*origin).second)
        return;
    const std::string root = *origin + "/";
    for (std::size_t i = m_made[*origin]; i < count; ++i) {
        CURL* easy = curl_easy_init();
        if (easy == nullptr)
            return;
        apply_transport_rules(easy, options.client, options.timeout.connect);
        curl_easy_setopt(easy, CURLOPT_URL, root.c_str());
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        // Not sharing a connection is the point: each one opens its own, which stays for
        // the transfers after it.
        curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 0L);
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
        apply_stall_limit(easy, options.timeout.stall);
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            curl_easy_cleanup(easy);
            return;
        }
        m_opening.emplace(easy, &*origin);
    }
}

void Connections::ended(CURL* easy, const std::string& origin) {
    // From the request's going out to the answer's first byte: a round trip, plus whatever the
    // server and the streams before it took, hence the shortest seen.
    curl_off_t sent = 0;
    curl_off_t answered = 0;
    if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &sent) == CURLE_OK &&
        curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &answered) == CURLE_OK && sent > 0 &&
        answered > sent) {
        const std::chrono::microseconds taken(answered - sent);
        round_trip = round_trip ? std::min(*round_trip, taken) : taken;
    }
    long made = 0;
    if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &made) == CURLE_OK && made > 0)
        m_made[origin] += static_cast<std::size_t>(made);
    if (answered_over_http2(easy, origin))
        multiplexed.insert(origin);
}

bool Connections::opened(CURL* easy) {
    const auto found = m_opening.find(easy);
    if (found == m_opening.end())
        return false;
    ended(easy, *found->second);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    m_opening.erase(found);
    return true;
}

TransferLoop::TransferLoop(Connections& connections, const ParallelDownloadOptions& options,
                           std::deque<Job>& jobs, JobDone on_done, Arriving on_arriving,
                           std::stop_token stop)
    : m_connections(connections), m_options(options), m_new_jobs(jobs),
      m_on_done(std::move(on_done)), m_on_arriving(std::move(on_arriving)), m_stop(std::move(stop)),
      m_limit(std::min(static_cast<std::size_t>(std::max(1, options.max_parallel)),
                       transfers_allowed())),
      m_host_connections(host_connections(options, m_limit)), m_last_told(Clock::now()) {
    m_connections.limit(m_host_connections);
}

// libcurl fills one connection up to its stream limit before it opens the next, and a
// connection carries at most libcurl's flow-control window per round trip: at a distance the
// big files that start first would share one window while the host's other connections idle.
// So the transfers an origin may have in flight are spread over the host's connections, also
// while that number is still small.
void TransferLoop::spread_streams(std::size_t streams) {
    const std::size_t per_connection = (streams + m_host_connections - 1) / m_host_connections;
    if (per_connection == m_streams_per_connection)
        return;
    m_streams_per_connection = per_connection;
    curl_multi_setopt(m_connections.multi, CURLMOPT_MAX_CONCURRENT_STREAMS,
                      static_cast<long>(per_connection));
}

void TransferLoop::run() {
    while (has_work()) {
        if (m_stop.stop_requested())
            throw DownloadStopped("다운로드가 중단되었습니다.");
        take_new_jobs();
        const auto now = Clock::now();
        enqueue_retries_due(now);
        measure_rate(now);
        start_transfers();
        perform();
        take_finished_transfers();
        take_written_files();
        tell_arriving();
        wait_for_activity();
    }
}

bool TransferLoop::has_work() const {
    return !m_new_jobs.empty() || !m_queues.empty() || !m_waiting.empty() || !m_active.empty() ||
           !m_writing.empty();
}

void TransferLoop::take_new_jobs() {
    for (Job& job : m_new_jobs)
        enqueue(std::move(job));
    m_new_jobs.clear();
}

// Each origin has its own queue; a job that is not normal goes ahead of every waiting normal
// job, behind those that are not.
void TransferLoop::enqueue(Job job) {
    if (job.origin == nullptr) {
        const std::string encoded_url = encode_url(job.request->url);
        if (!is_https_url(encoded_url))
            throw NetworkError(failure_message(
                *job.request, {"https 주소가 아니므로 요청하지 않았습니다", false}));
        job.origin = &*m_connections.origins.insert(origin_of(encoded_url)).first;
    }
    auto& queue = m_queues[job.origin];
    if (job.request->priority == Priority::normal) {
        queue.push_back(std::move(job));
        return;
    }
    const auto first_normal = std::find_if(queue.begin(), queue.end(), [](const Job& queued) {
        return queued.request->priority == Priority::normal;
    });
    queue.insert(first_normal, std::move(job));
}

void TransferLoop::enqueue_retries_due(Clock::time_point now) {
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (it->not_before <= now) {
            enqueue(*it);
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
}

// A few transfers measure the distance more than the line: only a busy line is measured.
void TransferLoop::measure_rate(Clock::time_point now) {
    if (m_active.size() < 8) {
        m_last_sample.reset();
        return;
    }
    const auto step = m_connections.rate ? rate_step : first_rate_step;
    if (m_last_sample && now - m_last_sample->first < step)
        return;
    const std::uint64_t total = m_finished_bytes + bytes_in_flight();
    if (m_last_sample) {
        const double seconds = std::chrono::duration<double>(now - m_last_sample->first).count();
        const double measured = static_cast<double>(total - m_last_sample->second) / seconds;
        std::optional<double>& rate = m_connections.rate;
        rate = rate ? (*rate + measured) / 2 : measured;
    }
    m_last_sample.emplace(now, total);
}

// Until an origin has answered over HTTP/2, it gets no more transfers than connections: a
// transfer left waiting inside libcurl for a free HTTP/1.1 connection would run down its connect
// time-out there. One origin's HTTP/2 says nothing about another's.
std::size_t TransferLoop::origin_limit(const std::string* origin) const {
    return m_connections.multiplexed.count(*origin) != 0 ? streams_allowed() : m_host_connections;
}

std::size_t TransferLoop::streams_allowed() const {
    return streams_for_distance(m_connections.rate, m_connections.round_trip,
                                streams_for(m_connections.rate, initial_streams, m_limit));
}

void TransferLoop::start_transfers() {
    spread_streams(streams_allowed());
    for (auto it = m_queues.begin(); it != m_queues.end() && m_active.size() < m_limit;) {
        auto& [origin, queue] = *it;
        std::size_t& running = m_in_flight[origin];
        const std::size_t limit = origin_limit(origin);
        while (!queue.empty() && m_active.size() < m_limit && running < limit) {
            start(queue.front());
            queue.pop_front();
            ++running;
        }
        it = queue.empty() ? m_queues.erase(it) : std::next(it);
    }
}

void TransferLoop::start(Job job) {
    auto transfer = std::make_unique<Transfer>(m_connections.multi, std::move(job));
    if (!transfer->job().to_memory && !m_writer)
        m_writer.emplace([multi = m_connections.multi] { curl_multi_wakeup(multi); });
    transfer->start(m_options, m_writer ? &*m_writer : nullptr);
    CURL* easy = transfer->easy();
    m_active.emplace(easy, std::move(transfer));
}

void TransferLoop::perform() {
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(m_connections.multi, &running); code != CURLM_OK)
        throw NetworkError("네트워크 전송을 진행하지 못했습니다 (" +
                           std::string(curl_multi_strerror(code)) + ")");
}

void TransferLoop::take_finished_transfers() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_connections.multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* easy = message->easy_handle;
        auto found = m_active.find(easy);
        if (found == m_active.end()) {
            m_connections.opened(easy);
            continue;
        }
        std::unique_ptr<Transfer> transfer = std::move(found->second);
        m_active.erase(found);
        transfer_finished(std::move(transfer), message->data.result);
    }
}

// A failed try is tried again or ends the run; a file goes to wait for the writer's verdict; a
// body read into memory is done.
void TransferLoop::transfer_finished(std::unique_ptr<Transfer> transfer, CURLcode code) {
    m_finished_bytes += transfer->received();
    --m_in_flight[transfer->job().origin];
    note_connection(*transfer);
    const auto failure = transfer->finish(code);
    if (failure) {
        Job job = transfer->job();
        transfer.reset();
        failed(std::move(job), *failure);
    } else if (const auto file = transfer->handed_over()) {
        m_writing.emplace(file.get(), Writing{transfer->job(), transfer->received(), file});
        m_writing_bytes += transfer->received();
    } else {
        m_on_done(*transfer->job().request, transfer->received(), transfer->memory());
    }
}

void TransferLoop::note_connection(const Transfer& transfer) {
    m_connections.ended(transfer.easy(), *transfer.job().origin);
}

void TransferLoop::take_written_files() {
    if (!m_writer)
        return;
    for (const auto& file : m_writer->take_done()) {
        auto found = m_writing.find(file.get());
        if (found == m_writing.end())
            continue;
        Writing written = std::move(found->second);
        m_writing.erase(found);
        m_writing_bytes -= written.received;
        file_written(std::move(written), FileWriter::outcome(*file));
    }
}

void TransferLoop::file_written(Writing written, const FileWriter::Outcome& outcome) {
    if (!outcome.placed) {
        failed(std::move(written.job), {outcome.failure, outcome.worth_retrying});
        return;
    }
    std::string no_body;
    m_on_done(*written.job.request, written.received, no_body);
}

// A failed try waits for its back-off, or the failure ends the run after the last try.
void TransferLoop::failed(Job job, const Failure& failure) {
    if (job.guess)
        return;
    if (failure.worth_retrying && job.attempt + 1 < std::max(1, m_options.attempts)) {
        job.not_before = Clock::now() + m_options.first_backoff * (1 << job.attempt);
        ++job.attempt;
        m_waiting.push_back(std::move(job));
        return;
    }
    throw NetworkError(failure_message(*job.request, failure));
}

std::uint64_t TransferLoop::bytes_in_flight() const {
    std::uint64_t received = 0;
    for (const auto& [easy, transfer] : m_active)
        received += transfer->received();
    return received;
}

void TransferLoop::tell_arriving() {
    if (m_active.empty() && m_writing.empty())
        return;
    if (Clock::now() - m_last_told < progress_step)
        return;
    m_last_told = Clock::now();
    m_on_arriving(m_writing_bytes + bytes_in_flight());
}

// With nothing in flight, sleeps until the first back-off has passed (when nothing else is
// queued); else waits for the transfers or the writer, at most 100 ms.
void TransferLoop::wait_for_activity() {
    if (m_active.empty() && m_writing.empty()) {
        if (m_queues.empty() && !m_waiting.empty()) {
            auto next = m_waiting.front().not_before;
            for (const Job& job : m_waiting)
                next = std::min(next, job.not_before);
            std::this_thread::sleep_until(next);
        }
        return;
    }
    int ready = 0;
    if (const CURLMcode code = curl_multi_poll(m_connections.multi, nullptr, 0, 100, &ready);
        code != CURLM_OK)
        throw NetworkError("네트워크 전송을 기다리지 못했습니다 (" +
                           std::string(curl_multi_strerror(code)) + ")");
}

} // namespace corvane::net
