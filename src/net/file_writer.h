#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files/file_hash.h"
#include "files/partial_file.h"

namespace corvane::net {

// Hashes and writes downloaded files on a thread of its own, so that the thread receiving them
// only decrypts: on a fast line the SHA-1 of every byte and the writes took as long as the
// transfers themselves. Bytes of one file are written in the order given; a file is judged
// (SHA-1) and renamed into place once its last bytes are written, and then reported as done.
class FileWriter {
public:
    // What became of one file.
    struct Outcome {
        bool placed = false;
        std::string failure; // when not placed: why (a write, the SHA-1, the rename)
        bool worth_retrying = false;
    };

    // One file being written. Made and fed by the receiving thread; everything in it that the
    // writing thread touches is behind the writer's lock or atomic.
    class File {
    public:
        // The partial file beside `target` is made by the writing thread with the file's first
        // bytes: making it (its folders, the file, its lock) took the receiving thread as long as
        // a tenth of a fast line's transfers. A failure to make it is a failed write.
        File(const std::filesystem::path& target, std::string_view expected_sha1);
        // Set by the writing thread when a write failed: the transfer can stop early.
        bool failed() const { return m_failed.load(std::memory_order_relaxed); }
        // Set when the receiving thread gave up on the file: what is still queued is dropped.
        void abandon() { m_abandoned.store(true, std::memory_order_relaxed); }

    private:
        friend class FileWriter;
        std::filesystem::path m_target;
        std::optional<files::PartialFile> m_file;
        std::string m_expected_sha1;
        files::Sha1Hasher m_hasher;
        std::atomic<bool> m_failed{false};
        std::atomic<bool> m_abandoned{false};
        std::string m_write_error;
        Outcome m_outcome;
    };

    // `wake` is called on the writing thread each time a file is done, to rouse the receiving
    // thread's wait.
    explicit FileWriter(std::function<void()> wake);
    // Stops the thread; files not yet done are removed.
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Bytes for `file`, in order. Waits while too much is queued, so memory stays bounded
    // however far the disk falls behind the line.
    void write(const std::shared_ptr<File>& file, std::string bytes);
    // The last bytes for `file`: then judge it and put it in place.
    void finish(const std::shared_ptr<File>& file, std::string last_bytes);
    // Files done since the last call, with their outcomes.
    std::vector<std::shared_ptr<File>> take_done();
    static const Outcome& outcome(const File& file) { return file.m_outcome; }

private:
    struct Task {
        std::shared_ptr<File> file;
        std::string bytes;
        bool last = false;
    };
    void queue(Task task);
    void run();
    void perform(Task& task);
    static void open(File& file);
    static void fail(File& file, std::string reason);

    std::function<void()> m_wake;
    std::mutex m_mutex;
    std::condition_variable m_work;  // tasks queued, or stop
    std::condition_variable m_space; // queued bytes fell
    std::deque<Task> m_tasks;
    std::uint64_t m_queued_bytes = 0;
    std::vector<std::shared_ptr<File>> m_done;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace corvane::net
