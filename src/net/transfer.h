#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "files/file_hash.h"
#include "net/file_writer.h"
#include "net/parallel_downloader.h"
#include "net/transfer_checks.h"

namespace corvane::net {

// One file (or in-memory body) to bring in, with its tries so far.
struct Job {
    const DownloadRequest* request = nullptr;
    bool to_memory = false;
    // Asked for on a guess (a body expected but not yet confirmed): tried once, since what it
    // would save is a round trip, less than a retry's wait; its failure ends nothing, and the
    // one who asked gets no body.
    bool guess = false;
    int attempt = 0;
    std::chrono::steady_clock::time_point not_before{};
    // "https://host:port" of the encoded URL, set when queued; one text per origin, kept by the
    // connections (the URL itself is encoded again when the transfer starts: thousands of
    // queued jobs would each hold it).
    const std::string* origin = nullptr;
};

// What one try of one file came to.
struct Failure {
    std::string reason;
    bool worth_retrying = false;
};

// One transfer of the parallel downloader in flight. A file's bytes go to the file writer, which
// hashes, writes and at the end judges and places it; a body for memory is kept and judged here.
// Its destructor takes the handle out of the multi and gives up a file not handed over whole, so
// any way out of the loop leaves nothing behind.
class Transfer {
public:
    Transfer(CURLM* multi, Job job);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return m_easy; }
    const Job& job() const { return m_job; }
    std::string& memory() { return m_memory; }
    std::uint64_t received() const { return m_received; }
    // The file handed to the writer by finish(), if any.
    std::shared_ptr<FileWriter::File> handed_over() const {
        return m_handed_over ? m_file : nullptr;
    }

    // Adds the transfer of the job's encoded URL to the multi. `writer` takes the bytes of a
    // file (not used for a body read into memory).
    void start(const ParallelDownloadOptions& options, FileWriter* writer);

    // Judges the finished transfer. On success the body is in memory, or the file is handed
    // to the writer (handed_over()), which judges its SHA-1 and places it.
    std::optional<Failure> finish(CURLcode code);

private:
    void set_options(const ParallelDownloadOptions& options);

    // Called from inside libcurl: nothing may be thrown through it, so an exception is kept
    // and thrown again once the transfer has ended.
    static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user);
    std::size_t write(char* data, std::size_t total);
    bool answered_200();
    bool has_room_for(std::size_t total);
    void pass_to_writer(const char* data, std::size_t total);

    std::optional<Failure> refusal() const;
    std::optional<Failure> interruption(CURLcode code) const;
    std::optional<Failure> answer_problem() const;
    std::optional<Failure> judge_memory_body();
    std::optional<Failure> hand_over();
    std::uint64_t body_limit() const;

    CURLM* m_multi;
    Job m_job;
    std::string m_url; // encoded
    CURL* m_easy;
    bool m_added = false;
    curl_slist* m_headers = nullptr;
    char m_error[CURL_ERROR_SIZE] = {};
    FileWriter* m_writer = nullptr;
    std::shared_ptr<FileWriter::File> m_file;
    std::string m_pending; // bytes not yet handed to the writer
    bool m_write_failed = false;
    bool m_handed_over = false;
    std::string m_memory;
    files::Sha1Hasher m_hasher; // a body read into memory
    std::uint64_t m_received = 0;
    long m_wrong_status = 0;
    bool m_too_long = false;
    bool m_too_big = false;
    std::exception_ptr m_exception;
    TransferChecks m_checks;
};

} // namespace corvane::net
