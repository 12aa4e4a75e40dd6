#include "net/parallel_downloader.h"
#include "net/ascii_text.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "net/partial_file.h"
#include "net/transfer.h"
#include "net/transfer_loop.h"

namespace corvane::net {

namespace {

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

} // namespace

ParallelDownloader::ParallelDownloader(ParallelDownloadOptions options)
    : m_options(std::move(options)) {}

ParallelDownloader::~ParallelDownloader() = default;

Connections& ParallelDownloader::connections() {
    // Made at the first transfer: a downloader made at start-up costs nothing until then.
    if (!m_connections)
        m_connections = std::make_unique<Connections>();
    return *m_connections;
}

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
    TransferLoop loop(
        connections(), m_options, jobs,
        [&](const DownloadRequest& request, std::uint64_t received, std::string&) {
            if (!request.sha1.empty())
                m_verified.remember(request.target, request.sha1);
            ++summary.fetched;
            placed(request, received);
            admit_waiting();
        },
        tell);
    loop.run();
    return summary;
}

std::string ParallelDownloader::fetch(const std::string& url, std::string_view sha1) {
    DownloadRequest request{url, {}, std::string(sha1), std::nullopt};
    std::string body;
    std::deque<Job> jobs{Job{.request = &request, .to_memory = true}};
    TransferLoop loop(
        connections(), m_options, jobs,
        [&body](const DownloadRequest&, std::uint64_t, std::string& received) {
            body = std::move(received);
        },
        [](std::uint64_t) {});
    loop.run();
    return body;
}

} // namespace corvane::net
