#include "net/file_writer.h"

#include "files/ascii_text.h"

#include <system_error>
#include <utility>

namespace corvane::net {

namespace {

// Queued bytes at most; a receiving thread that gets ahead of the disk waits below this.
constexpr std::uint64_t max_queued_bytes = 8ull * 1024 * 1024;

} // namespace

FileWriter::File::File(const std::filesystem::path& target, std::string_view expected_sha1)
    : m_target(target), m_expected_sha1(files::ascii_lower(expected_sha1)) {}

FileWriter::FileWriter(std::function<void()> wake)
    : m_wake(std::move(wake)), m_thread([this] { run(); }) {}

FileWriter::~FileWriter() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    m_space.notify_all();
    m_thread.join();
    // Queued tasks and done files go with their partial files.
}

void FileWriter::write(const std::shared_ptr<File>& file, std::string bytes) {
    queue(Task{file, std::move(bytes), false});
}

void FileWriter::finish(const std::shared_ptr<File>& file, std::string last_bytes) {
    queue(Task{file, std::move(last_bytes), true});
}

void FileWriter::queue(Task task) {
    std::unique_lock lock(m_mutex);
    m_space.wait(lock, [&] { return m_stop || m_queued_bytes < max_queued_bytes; });
    if (m_stop)
        return;
    m_queued_bytes += task.bytes.size();
    m_tasks.push_back(std::move(task));
    lock.unlock();
    m_work.notify_one();
}

std::vector<std::shared_ptr<FileWriter::File>> FileWriter::take_done() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_done, {});
}

void FileWriter::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_stop || !m_tasks.empty(); });
        if (m_stop)
            return;
        // Everything queued at once: one wake-up for many small files.
        std::deque<Task> batch = std::exchange(m_tasks, {});
        lock.unlock();
        std::uint64_t bytes = 0;
        std::vector<std::shared_ptr<File>> done;
        for (Task& task : batch) {
            perform(task);
            bytes += task.bytes.size();
            if (task.last)
                done.push_back(std::move(task.file));
        }
        batch.clear();
        lock.lock();
        m_queued_bytes -= bytes;
        m_space.notify_all();
        if (!done.empty()) {
            m_done.insert(m_done.end(), std::make_move_iterator(done.begin()),
                          std::make_move_iterator(done.end()));
            lock.unlock();
            m_wake();
            lock.lock();
        }
    }
}

void FileWriter::fail(File& file, std::string reason) {
    file.m_write_error = std::move(reason);
    file.m_failed.store(true, std::memory_order_relaxed);
}

// The partial file beside the target, in a folder made for it if need be.
void FileWriter::open(File& file) {
    const std::filesystem::path folder = file.m_target.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        fail(file, "폴더를 만들 수 없습니다: " + files::path_text(folder) + " (" +
                       files::describe_file_error(error) + ")");
        return;
    }
    try {
        file.m_file.emplace(file.m_target);
    } catch (const std::system_error& failure) {
        fail(file, "파일을 만들 수 없습니다: " + files::path_text(file.m_target) + " (" +
                       files::describe_file_error(failure.code()) + ")");
    }
}

void FileWriter::perform(Task& task) {
    File& file = *task.file;
    if (file.m_abandoned.load(std::memory_order_relaxed)) {
        file.m_file.reset();
        return;
    }
    if (!file.m_file && !file.m_failed.load(std::memory_order_relaxed))
        open(file);
    if (!task.bytes.empty() && !file.m_failed.load(std::memory_order_relaxed)) {
        file.m_hasher.update(task.bytes);
        try {
            file.m_file->write(task.bytes);
        } catch (const std::system_error& failure) {
            fail(file, "파일을 쓰지 못했습니다: " + files::path_text(file.m_target) + " (" +
                           files::describe_file_error(failure.code()) + ")");
        }
    }
    if (!task.last)
        return;

    Outcome& outcome = file.m_outcome;
    if (file.m_failed.load(std::memory_order_relaxed)) {
        outcome.failure = file.m_write_error;
        file.m_file.reset();
        return;
    }
    const std::string actual = file.m_hasher.finish_hex();
    if (!file.m_expected_sha1.empty() && actual != file.m_expected_sha1) {
        outcome.failure = files::sha1_mismatch_text(actual, file.m_expected_sha1);
        outcome.worth_retrying = true;
        file.m_file.reset();
        return;
    }
    try {
        file.m_file->commit(files::Durability::renamed);
        outcome.placed = true;
    } catch (const std::system_error& failure) {
        outcome.failure = "파일을 제자리에 옮기지 못했습니다 (" +
                          files::describe_file_error(failure.code()) + ")";
    }
    file.m_file.reset();
}

} // namespace corvane::net
