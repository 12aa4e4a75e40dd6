#include "net/parallel_downloader.h"
#include "net/ascii_text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "net/file_hash.h"
#include "net/file_writer.h"
#include "net/partial_file.h"
#include "net/transfer.h"
#include "net/transfer_checks.h"
#include "net/url.h"

namespace corvane::net {

struct ParallelDownloader::Engine {
    CURLM* multi = nullptr;
    // Bytes per second that the last transfers came in at, kept between calls.
    std::optional<double> rate;
    // The origins ("https://host:port") that have answered over HTTP/2, kept between calls.
    std::set<std::string> multiplexed;

    Engine() {
        ensure_curl_initialised();
        multi = curl_multi_init();
        if (multi == nullptr)
            throw NetworkError("네트워크 요청을 준비하지 못했습니다.");
    }
    ~Engine() { curl_multi_cleanup(multi); }
};

namespace {

using Clock = std::chrono::steady_clock;

// Copies a file already in place to another target, through a partial file like a download.
void copy_file_into_place(const std::filesystem::path& source,
                          const std::filesystem::path& target) {
    try {
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        copy_whole_file(source, target, Durability::renamed);
    } catch (const std::system_error& failure) {
        throw NetworkError("파일을 복사하지 못했습니다: " + path_text(target) + " (" +
                           describe_file_error(failure.code()) + ")");
    }
}

std::string failure_message(const DownloadRequest& request, const Failure& failure) {
    std::string text = "파일을 받지 못했습니다";
    if (!request.target.empty())
        text += ": " + path_text(request.target.filename());
    text += " (" + request.url + ") - " + failure.reason;
    return text;
}

// Streams per HTTP/2 origin before a rate is known, and how often the rate is measured.
constexpr std::size_t initial_streams = 64;
constexpr auto rate_step = std::chrono::milliseconds(500);
// How often the bytes arriving are told while files come in.
constexpr auto progress_step = std::chrono::milliseconds(100);

// Streams on one connection share its bandwidth, and a server sends them their data in turn,
// a frame of up to 16 KiB each. A stream must get its next frame well within the stall time-out
// (20 s) even on a slow line, and a fast line needs many streams to stay full at a distance:
// so as many streams as make one round of frames last about 4 s at the rate measured. Before
// anything is measured, `initial`.
std::size_t streams_for(std::optional<double> bytes_per_second, std::size_t initial,
                        std::size_t ceiling) {
    constexpr double frame_bytes = 16 * 1024;
    constexpr double round_seconds = 4;
    constexpr std::size_t floor = 8;
    if (!bytes_per_second)
        return std::min(initial, ceiling);
    const double streams = *bytes_per_second * round_seconds / frame_bytes;
    if (streams >= static_cast<double>(ceiling))
        return ceiling;
    return std::min(ceiling, std::max(floor, static_cast<std::size_t>(streams)));
}

// "https://host:port" of an encoded https URL: what one set of connections serves.
std::string origin_of(const std::string& encoded_url) {
    const std::size_t host = encoded_url.find("://");
    const std::size_t start = host == std::string::npos ? 0 : host + 3;
    return encoded_url.substr(0, encoded_url.find_first_of("/?#", start));
}

// Told of one job done: its request, the bytes received and, for a body read into memory, the
// body (empty for a file, which is then in place).
using JobDone =
    std::function<void(const DownloadRequest& request, std::uint64_t received, std::string& body)>;

// Runs jobs on the multi handle until all are done; `on_done` runs on this thread after each
// (and may add jobs to `jobs`), and `on_arriving` about every 100 ms with the bytes received by
// the transfers in flight and the files still being written.
// `multiplexed` holds the origins known to answer over HTTP/2 and `rate` the bytes per second
// measured, both kept between calls.
void run_jobs(CURLM* multi, const ParallelDownloadOptions& options,
              std::set<std::string>& multiplexed, std::optional<double>& rate,
              std::deque<Job>& jobs, const JobDone& on_done,
              const std::function<void(std::uint64_t arriving)>& on_arriving) {
    const std::size_t limit = static_cast<std::size_t>(std::max(1, options.max_parallel));
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    const std::size_t connections = static_cast<std::size_t>(
        std::max(1, std::min(options.max_host_connections, static_cast<int>(limit))));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(connections));
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(connections * 2));
    // Every transfer in flight may be a stream of one connection.
    curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS, static_cast<long>(limit));
    // Each origin has its own queue and limit. Until an origin has answered over HTTP/2, it
    // gets no more transfers than connections: a transfer left waiting inside libcurl for a
    // free HTTP/1.1 connection would run down its connect time-out there. One origin's
    // HTTP/2 says nothing about another's.
    std::map<std::string, std::deque<Job>> queues;
    std::map<std::string, std::size_t> in_flight;
    auto origin_limit = [&](const std::string& origin) {
        return multiplexed.count(origin) != 0 ? streams_for(rate, initial_streams, limit)
                                              : connections;
    };
    // The rate, measured over half-second steps while transfers are in flight.
    std::uint64_t finished_bytes = 0;
    std::optional<std::pair<Clock::time_point, std::uint64_t>> last_sample;
    auto enqueue = [&](Job job) {
        if (job.encoded_url.empty()) {
            job.encoded_url = encode_url(job.request->url);
            if (!is_https_url(job.encoded_url))
                throw NetworkError(failure_message(
                    *job.request, {"https 주소가 아니므로 요청하지 않았습니다", false}));
            job.origin = origin_of(job.encoded_url);
        }
        auto& queue = queues[job.origin];
        if (job.request->priority != Priority::normal) {
            // Ahead of every waiting normal job, behind those that are not.
            const auto first_plain =
                std::find_if(queue.begin(), queue.end(), [](const Job& queued) {
                    return queued.request->priority == Priority::normal;
                });
            queue.insert(first_plain, std::move(job));
        } else {
            queue.push_back(std::move(job));
        }
    };
    auto take_new_jobs = [&] {
        for (Job& job : jobs)
            enqueue(std::move(job));
        jobs.clear();
    };
    take_new_jobs();

    // Made at the first file; files received whole wait in `writing` for the writer's verdict.
    std::optional<FileWriter> writer;
    struct Writing {
        Job job;
        std::uint64_t received = 0;
        std::shared_ptr<FileWriter::File> file;
    };
    std::map<const FileWriter::File*, Writing> writing;
    std::uint64_t writing_bytes = 0;
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    std::vector<Job> waiting; // failed tries waiting for their back-off to pass
    auto last_told = Clock::now();
    // A failed try waits for its back-off, or the failure ends the run after the last try.
    auto failed = [&](Job job, const Failure& failure) {
        if (failure.worth_retrying && job.attempt + 1 < std::max(1, options.attempts)) {
            job.not_before = Clock::now() + options.first_backoff * (1 << job.attempt);
            ++job.attempt;
            waiting.push_back(std::move(job));
            return;
        }
        throw NetworkError(failure_message(*job.request, failure));
    };

    while (!jobs.empty() || !queues.empty() || !waiting.empty() || !active.empty() ||
           !writing.empty()) {
        take_new_jobs();
        const auto now = Clock::now();
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->not_before <= now) {
                enqueue(*it);
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
        // A few transfers measure the distance more than the line: only a busy line is measured.
        if (active.size() < 8) {
            last_sample.reset();
        } else {
            std::uint64_t total = finished_bytes;
            if (!last_sample || now - last_sample->first >= rate_step) {
                for (const auto& [easy, transfer] : active)
                    total += transfer->received();
                if (last_sample) {
                    const double seconds =
                        std::chrono::duration<double>(now - last_sample->first).count();
                    const double measured =
                        static_cast<double>(total - last_sample->second) / seconds;
                    rate = rate ? (*rate + measured) / 2 : measured;
                }
                last_sample.emplace(now, total);
            }
        }
        for (auto it = queues.begin(); it != queues.end() && active.size() < limit;) {
            auto& [origin, queue] = *it;
            std::size_t& running = in_flight[origin];
            while (!queue.empty() && active.size() < limit && running < origin_limit(origin)) {
                auto transfer = std::make_unique<Transfer>(multi, queue.front());
                queue.pop_front();
                if (!transfer->job().to_memory && !writer)
                    writer.emplace([multi] { curl_multi_wakeup(multi); });
                transfer->start(options, writer ? &*writer : nullptr);
                CURL* easy = transfer->easy();
                active.emplace(easy, std::move(transfer));
                ++running;
            }
            it = queue.empty() ? queues.erase(it) : std::next(it);
        }

        int running = 0;
        if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK)
            throw NetworkError("네트워크 전송을 진행하지 못했습니다 (" +
                               std::string(curl_multi_strerror(code)) + ")");

        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            auto found = active.find(message->easy_handle);
            if (found == active.end())
                continue;
            std::unique_ptr<Transfer> transfer = std::move(found->second);
            active.erase(found);
            finished_bytes += transfer->received();
            const std::string origin = transfer->job().origin;
            --in_flight[origin];
            // Only an answer from the origin itself counts, not one after a redirect elsewhere.
            long version = 0;
            const char* effective = nullptr;
            if (curl_easy_getinfo(transfer->easy(), CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
                version >= CURL_HTTP_VERSION_2_0 &&
                curl_easy_getinfo(transfer->easy(), CURLINFO_EFFECTIVE_URL, &effective) ==
                    CURLE_OK &&
                effective != nullptr && origin_of(effective) == origin)
                multiplexed.insert(origin);
            const auto failure = transfer->finish(message->data.result);
            if (failure) {
                Job job = transfer->job();
                transfer.reset();
                failed(std::move(job), *failure);
            } else if (const auto file = transfer->handed_over()) {
                writing.emplace(file.get(), Writing{transfer->job(), transfer->received(), file});
                writing_bytes += transfer->received();
            } else {
                on_done(*transfer->job().request, transfer->received(), transfer->memory());
            }
        }
        for (const auto& file :
             writer ? writer->take_done() : std::vector<std::shared_ptr<FileWriter::File>>{}) {
            auto found = writing.find(file.get());
            if (found == writing.end())
                continue;
            Writing done = std::move(found->second);
            writing.erase(found);
            writing_bytes -= done.received;
            const FileWriter::Outcome& outcome = FileWriter::outcome(*file);
            if (!outcome.placed) {
                failed(std::move(done.job), {outcome.failure, outcome.worth_retrying});
                continue;
            }
            std::string no_body;
            on_done(*done.job.request, done.received, no_body);
        }

        if ((!active.empty() || !writing.empty()) && Clock::now() - last_told >= progress_step) {
            last_told = Clock::now();
            std::uint64_t arriving = writing_bytes;
            for (const auto& [easy, transfer] : active)
                arriving += transfer->received();
            on_arriving(arriving);
        }
        if (active.empty() && writing.empty()) {
            if (queues.empty() && !waiting.empty()) {
                auto next = waiting.front().not_before;
                for (const Job& job : waiting)
                    next = std::min(next, job.not_before);
                std::this_thread::sleep_until(next);
            }
            continue;
        }
        int ready = 0;
        if (const CURLMcode code = curl_multi_poll(multi, nullptr, 0, 100, &ready);
            code != CURLM_OK)
            throw NetworkError("네트워크 전송을 기다리지 못했습니다 (" +
                               std::string(curl_multi_strerror(code)) + ")");
    }
}

} // namespace

ParallelDownloader::ParallelDownloader(ParallelDownloadOptions options)
    : m_options(std::move(options)) {}

ParallelDownloader::Engine& ParallelDownloader::engine() {
    // Made at the first transfer: a downloader made at start-up costs nothing until then.
    if (!m_engine)
        m_engine = std::make_unique<Engine>();
    return *m_engine;
}

ParallelDownloader::~ParallelDownloader() = default;

DownloadSummary
ParallelDownloader::download(const std::vector<DownloadRequest>& requests,
                             const std::function<void(const DownloadProgress&)>& on_progress,
                             const FollowUps& follow_ups) {
    DownloadSummary summary;
    DownloadProgress progress;
    auto tell = [&](std::uint64_t arriving) {
        if (!on_progress)
            return;
        DownloadProgress now = progress;
        now.bytes += arriving;
        on_progress(now);
    };

    // Requests that follow-ups add live here, where their addresses stay put.
    std::deque<DownloadRequest> added;
    // Targets by their text: thousands of lookups, where a path compares component by
    // component. The callers spell one file one way.
    std::unordered_map<std::filesystem::path::string_type, const DownloadRequest*> by_target;
    // One URL with one SHA-1 is one object, however many targets name it (a runtime's
    // identical files): it is fetched once and copied to the others.
    std::map<std::pair<std::string, std::string>, const DownloadRequest*> by_object;
    std::map<const DownloadRequest*, std::vector<const DownloadRequest*>> copies;
    std::set<const DownloadRequest*> in_place;
    std::deque<Job> jobs;
    // Requests whose turn to be looked at has come: the given ones, then follow-ups.
    std::deque<const DownloadRequest*> to_admit;

    // The totals grow as requests arrive, before any of them is looked at, so that a file found
    // in place is never told against a total that does not hold it yet.
    std::unordered_set<std::filesystem::path::string_type> counted;
    auto arrive = [&](const DownloadRequest& request) {
        if (counted.insert(request.target.native()).second) {
            ++progress.total_files;
            progress.total_bytes += request.size.value_or(0);
        }
        to_admit.push_back(&request);
    };
    // One more file in place, at its size; its follow-ups join before it is told.
    auto count_in = [&](const DownloadRequest& request, std::uint64_t bytes) {
        in_place.insert(&request);
        ++progress.files;
        progress.bytes += bytes;
        if (follow_ups)
            for (DownloadRequest& more : follow_ups(request)) {
                added.push_back(std::move(more));
                arrive(added.back());
            }
        tell(0);
    };
    auto copy_into_place = [&](const DownloadRequest& source, const DownloadRequest& copy) {
        copy_file_into_place(source.target, copy.target);
        m_verified.remember(copy.target, copy.sha1);
        ++summary.fetched;
        count_in(copy, copy.size.value_or(0));
    };
    // A file in place, then the copies that waited for it.
    auto placed = [&](const DownloadRequest& request, std::uint64_t bytes) {
        count_in(request, bytes);
        if (const auto found = copies.find(&request); found != copies.end()) {
            const auto waiting = std::move(found->second);
            copies.erase(found);
            for (const DownloadRequest* copy : waiting)
                copy_into_place(request, *copy);
        }
    };
    auto admit = [&](const DownloadRequest& request) {
        const auto [it, inserted] = by_target.emplace(request.target.native(), &request);
        if (!inserted) {
            if (ascii_lower(it->second->sha1) != ascii_lower(request.sha1))
                throw NetworkError("같은 파일에 서로 다른 SHA-1이 주어졌습니다: " +
                                   path_text(request.target));
            return;
        }
        if (!request.sha1.empty() &&
            m_verified.matches(request.target, request.sha1, request.size)) {
            by_object.emplace(std::make_pair(request.url, ascii_lower(request.sha1)), &request);
            ++summary.already_present;
            placed(request, request.size.value_or(0));
            return;
        }
        if (!request.sha1.empty()) {
            const auto [source, first] =
                by_object.emplace(std::make_pair(request.url, ascii_lower(request.sha1)), &request);
            if (!first) {
                if (in_place.count(source->second) != 0)
                    copy_into_place(*source->second, request);
                else
                    copies[source->second].push_back(&request);
                return;
            }
        }
        jobs.push_back(Job{.request = &request});
        ++progress.fetching;
    };
    // Looks at every request waiting its turn; the new jobs start leading ones first, then the
    // biggest: a big file started late would come in last, alone, with the line idle beside it.
    auto admit_waiting = [&] {
        const std::size_t before = jobs.size();
        while (!to_admit.empty()) {
            const DownloadRequest* request = to_admit.front();
            to_admit.pop_front();
            admit(*request);
        }
        std::stable_sort(jobs.begin() + static_cast<std::ptrdiff_t>(before), jobs.end(),
                         [](const Job& a, const Job& b) {
                             if (a.request->priority != b.request->priority)
                                 return a.request->priority > b.request->priority;
                             return a.request->size.value_or(0) > b.request->size.value_or(0);
                         });
    };
    for (const DownloadRequest& request : requests)
        arrive(request);
    admit_waiting();
    Engine& transfers = engine();
    run_jobs(
        transfers.multi, m_options, transfers.multiplexed, transfers.rate, jobs,
        [&](const DownloadRequest& request, std::uint64_t received, std::string&) {
            if (!request.sha1.empty())
                m_verified.remember(request.target, request.sha1);
            ++summary.fetched;
            placed(request, received);
            admit_waiting();
        },
        tell);
    return summary;
}

std::string ParallelDownloader::fetch(const std::string& url, std::string_view sha1) {
    DownloadRequest request{url, {}, std::string(sha1), std::nullopt};
    std::string body;
    std::deque<Job> jobs{Job{.request = &request, .to_memory = true}};
    Engine& transfers = engine();
    run_jobs(
        transfers.multi, m_options, transfers.multiplexed, transfers.rate, jobs,
        [&](const DownloadRequest&, std::uint64_t, std::string& received) {
            body = std::move(received);
        },
        [](std::uint64_t) {});
    return body;
}

} // namespace corvane::net
