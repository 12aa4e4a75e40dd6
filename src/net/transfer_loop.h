#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "net/file_writer.h"
#include "net/parallel_downloader.h"
#include "net/transfer.h"

namespace corvane::net {

// The libcurl multi handle of a parallel downloader, and what its runs have learnt of the line
// and the servers: kept between runs, so that connections stay alive and a run starts from what
// the last one measured.
struct Connections {
    Connections();
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // The multi handle's limits: `host_connections` to one host, streams spread by the runs.
    void limit(std::size_t host_connections);

    // Asks the origin of `url` for its root with HEAD on new connections, one each, until it
    // has `count` of them, so that the download after them finds the connections made instead
    // of paying for their handshakes then. Once per origin. The requests are carried by the next
    // runs and ended by whichever run sees them done; what they answer does not matter, nor
    // whether they fail.
    void open(const std::string& url, std::size_t count, const ParallelDownloadOptions& options);
    // True when `easy` was one of those requests, now ended and noted.
    bool opened(CURL* easy);
    // A transfer of `origin` has ended: the connections it made count for it.
    void ended(CURL* easy, const std::string& origin);
    // True when `origin` has answered, and never over HTTP/2: its connections carry one
    // request at a time.
    bool one_at_a_time(const std::string& origin) const {
        const auto made = m_made.find(origin);
        return made != m_made.end() && made->second > 0 && multiplexed.count(origin) == 0;
    }

    CURLM* multi = nullptr;
    // Bytes per second that the last transfers came in at.
    std::optional<double> rate;
    // The shortest wait seen from a request's going out to its answer's first byte.
    std::optional<std::chrono::microseconds> round_trip;
    // The origins ("https://host:port") that have answered over HTTP/2.
    std::set<std::string> multiplexed;
    // Every origin asked for, once: jobs point at these texts.
    std::set<std::string> origins;

private:
    // The requests of open(), each with its origin.
    std::map<CURL*, const std::string*> m_opening;
    std::set<std::string> m_opened;
    // Connections each origin's transfers have made (closed ones too: it is a floor for open()).
    std::map<std::string, std::size_t> m_made;
};

// "https://host:port" of an encoded https URL: what one set of connections serves.
std::string origin_of(const std::string& encoded_url);

// Connections to one host, with at most `limit` transfers in flight of all hosts.
std::size_t host_connections(const ParallelDownloadOptions& options, std::size_t limit);

// Runs jobs on the multi handle until all are done: each origin has its own queue and limit,
// failed tries wait out their back-off, and files received whole wait for the file writer's
// verdict. Everything runs on the calling thread but the file writer's work.
class TransferLoop {
public:
    // Told of one job done: its request, the bytes received and, for a body read into memory,
    // the body (empty for a file, which is then in place).
    using JobDone = std::function<void(const DownloadRequest& request, std::uint64_t received,
                                       std::string& body)>;
    // Told about every 100 ms: the bytes received by the transfers in flight and the files still
    // being written.
    using Arriving = std::function<void(std::uint64_t arriving)>;

    // `jobs` are taken at the start of every turn of the loop, so `on_done` may add to them.
    // Once `stop` is requested, the next turn (at most about 100 ms later) throws
    // DownloadStopped.
    TransferLoop(Connections& connections, const ParallelDownloadOptions& options,
                 std::deque<Job>& jobs, JobDone on_done, Arriving on_arriving,
                 std::stop_token stop = {});
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    // Returns when every job is done. Throws NetworkError naming the file after its last try;
    // whatever throws, the transfers in flight are stopped and their partial files removed.
    void run();

private:
    // A file received whole, waiting for the writer's verdict.
    struct Writing {
        Job job;
        std::uint64_t received = 0;
        std::shared_ptr<FileWriter::File> file;
    };

    bool has_work() const;
    void take_new_jobs();
    void enqueue(Job job);
    void enqueue_retries_due(std::chrono::steady_clock::time_point now);
    void measure_rate(std::chrono::steady_clock::time_point now);
    std::size_t origin_limit(const std::string* origin) const;
    std::size_t streams_allowed() const;
    void start_transfers();
    void spread_streams(std::size_t streams);
    void start(Job job);
    void perform();
    void take_finished_transfers();
    void transfer_finished(std::unique_ptr<Transfer> transfer, CURLcode code);
    void note_connection(const Transfer& transfer);
    void take_written_files();
    void file_written(Writing written, const FileWriter::Outcome& outcome);
    void failed(Job job, const Failure& failure);
    std::uint64_t bytes_in_flight() const;
    void tell_arriving();
    void wait_for_activity();

    Connections& m_connections;
    const ParallelDownloadOptions& m_options;
    std::deque<Job>& m_new_jobs;
    JobDone m_on_done;
    Arriving m_on_arriving;
    std::stop_token m_stop;
    std::size_t m_limit;            // transfers in flight, of all origins
    std::size_t m_host_connections; // connections to one host
    std::size_t m_streams_per_connection = 0;
    std::map<const std::string*, std::deque<Job>> m_queues;
    std::map<const std::string*, std::size_t> m_in_flight;
    // The rate, measured over half-second steps while transfers are in flight.
    std::uint64_t m_finished_bytes = 0;
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> m_last_sample;
    // Made at the first file; declared before the transfers, which hold it, so it outlives them.
    std::optional<FileWriter> m_writer;
    std::map<const FileWriter::File*, Writing> m_writing;
    std::uint64_t m_writing_bytes = 0;
    std::map<CURL*, std::unique_ptr<Transfer>> m_active;
    std::vector<Job> m_waiting; // failed tries waiting for their back-off to pass
    std::chrono::steady_clock::time_point m_last_told;
};

} // namespace corvane::net
