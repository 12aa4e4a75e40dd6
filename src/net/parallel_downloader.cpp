#include "net/parallel_downloader.h"

#include "files/ascii_text.h"
#include "files/partial_file.h"
#include "net/transfer.h"
#include "net/transfer_loop.h"
#include "net/url.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvane::net {

namespace {

using ProgressCallback = std::function<void(const DownloadProgress&)>;

// Copies a file already in place to another target, through a partial file like a download.
void copy_file_into_place(const std::filesystem::path& source,
                          const std::filesystem::path& target) {
    try {
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        files::copy_whole_file(source, target, files::Durability::renamed);
    } catch (const std::system_error& failure) {
        throw NetworkError("파일을 복사하지 못했습니다: " + files::path_text(target) + " (" +
                           files::describe_file_error(failure.code()) + ")");
    }
}

// One call of download(): the requests as they arrive, which of them are fetched, copied or
// found in place, and the progress told. Requests arrive (and are counted), wait their turn to be
// admitted, and leave either as a job for the transfer loop or as a file in place.
class DownloadSession {
public:
    DownloadSession(files::VerifiedFiles& verified, const ProgressCallback& on_progress,
                    const FollowUps& follow_ups)
        : m_verified(verified), m_on_progress(on_progress), m_follow_ups(follow_ups) {}

    // Counts the request in the totals; it is looked at by the next admit_waiting().
    void arrive(const DownloadRequest& request);
    // Looks at every request waiting its turn; the files to fetch join jobs().
    void admit_waiting();
    // The files to fetch; the transfer loop takes them as they come.
    std::deque<Job>& jobs() { return m_jobs; }
    // A fetched file is in place, `received` bytes of it.
    void fetched(const DownloadRequest& request, std::uint64_t received);
    // Tells the progress, with `arriving` bytes of files not yet in place.
    void tell(std::uint64_t arriving) const;
    const DownloadSummary& summary() const { return m_summary; }

private:
    void admit(const DownloadRequest& request);
    bool claim_target(const DownloadRequest& request);
    void found_in_place(const DownloadRequest& request);
    bool same_object_as_another(const DownloadRequest& request);
    void copy_into_place(const DownloadRequest& source, const DownloadRequest& copy);
    void placed(const DownloadRequest& request, std::uint64_t bytes);
    void count_in(const DownloadRequest& request, std::uint64_t bytes);

    files::VerifiedFiles& m_verified;
    const ProgressCallback& m_on_progress;
    const FollowUps& m_follow_ups;
    DownloadSummary m_summary;
    DownloadProgress m_progress;
    // The totals grow as requests arrive, before any of them is looked at, so that a file found
    // in place is never told against a total that does not hold it yet.
    // Keys are views of the requests' own texts, which stay put while the session lasts: tens of
    // thousands of files would otherwise hold each path and URL again in every index.
    using PathView = std::basic_string_view<std::filesystem::path::value_type>;
    std::unordered_set<PathView> m_counted;
    // Requests whose turn to be looked at has come: the given ones, then follow-ups.
    std::deque<const DownloadRequest*> m_to_admit;
    // Requests that follow-ups add live here, where their addresses stay put.
    std::deque<DownloadRequest> m_added;
    // Targets by their text: thousands of lookups, where a path compares component by
    // component. The callers spell one file one way.
    std::unordered_map<PathView, const DownloadRequest*> m_by_target;
    // One URL with one SHA-1 is one object, however many targets name it (a runtime's
    // identical files): it is fetched once and copied to the others.
    struct SameObject {
        bool operator()(const DownloadRequest* a, const DownloadRequest* b) const;
    };
    std::map<const DownloadRequest*, const DownloadRequest*, SameObject> m_by_object;
    std::map<const DownloadRequest*, std::vector<const DownloadRequest*>> m_copies;
    std::set<const DownloadRequest*> m_in_place;
    std::deque<Job> m_jobs;
};

// By URL, then by SHA-1 in any case.
bool DownloadSession::SameObject::operator()(const DownloadRequest* a,
                                             const DownloadRequest* b) const {
    if (const int order = a->url.compare(b->url); order != 0)
        return order < 0;
    return std::lexicographical_compare(
        a->sha1.begin(), a->sha1.end(), b->sha1.begin(), b->sha1.end(),
        [](char x, char y) { return files::ascii_lower(x) < files::ascii_lower(y); });
}

void DownloadSession::arrive(const DownloadRequest& request) {
    if (m_counted.insert(request.target.native()).second) {
        ++m_progress.total_files;
        m_progress.total_bytes += request.size.value_or(0);
    }
    m_to_admit.push_back(&request);
}

// Jobs of one priority, dealt so that every stretch of the queue carries about the same bytes:
// the biggest file first, then the smallest until the bytes dealt are back to the average per
// place, then the next biggest, and so on. Biggest first alone would put the big files side by
// side, and libcurl gives transfers that start together one connection, whose flow-control
// window then carries them all while the host's other connections idle. No big file is left to
// come in last, alone: the biggest go early, and the last places get files near the average.
void deal_by_size(std::deque<Job>::iterator first, std::deque<Job>::iterator last) {
    std::vector<Job> by_size(std::make_move_iterator(first), std::make_move_iterator(last));
    std::stable_sort(by_size.begin(), by_size.end(), [](const Job& a, const Job& b) {
        return a.request->size.value_or(0) > b.request->size.value_or(0);
    });
    double total = 0;
    for (const Job& job : by_size)
        total += static_cast<double>(job.request->size.value_or(0));
    const double average = total / static_cast<double>(by_size.size());
    std::size_t big = 0;
    std::size_t small = by_size.size();
    double dealt = 0;
    for (std::size_t place = 0; big < small; ++place, ++first) {
        Job& next =
            dealt <= average * static_cast<double>(place) ? by_size[big++] : by_size[--small];
        dealt += static_cast<double>(next.request->size.value_or(0));
        *first = std::move(next);
    }
}

// The new jobs start leading ones first, each priority dealt by size.
void DownloadSession::admit_waiting() {
    const std::size_t before = m_jobs.size();
    while (!m_to_admit.empty()) {
        const DownloadRequest* request = m_to_admit.front();
        m_to_admit.pop_front();
        admit(*request);
    }
    const auto first = m_jobs.begin() + static_cast<std::ptrdiff_t>(before);
    std::stable_sort(first, m_jobs.end(), [](const Job& a, const Job& b) {
        return a.request->priority > b.request->priority;
    });
    for (auto from = first; from != m_jobs.end();) {
        const auto to = std::find_if(from, m_jobs.end(), [&](const Job& job) {
            return job.request->priority != from->request->priority;
        });
        deal_by_size(from, to);
        from = to;
    }
}

void DownloadSession::fetched(const DownloadRequest& request, std::uint64_t received) {
    if (!request.sha1.empty())
        m_verified.remember(request.target, request.sha1);
    ++m_summary.fetched;
    placed(request, received);
    admit_waiting();
}

void DownloadSession::tell(std::uint64_t arriving) const {
    if (!m_on_progress)
        return;
    DownloadProgress now = m_progress;
    now.bytes += arriving;
    m_on_progress(now);
}

void DownloadSession::admit(const DownloadRequest& request) {
    if (!claim_target(request))
        return;
    if (!request.sha1.empty() && m_verified.matches(request.target, request.sha1, request.size)) {
        found_in_place(request);
        return;
    }
    if (!request.sha1.empty() && same_object_as_another(request))
        return;
    m_jobs.push_back(Job{.request = &request});
    ++m_progress.fetching;
}

// False when an earlier request names the same target, which is then fetched once; both must
// expect the same content.
bool DownloadSession::claim_target(const DownloadRequest& request) {
    const auto [it, inserted] = m_by_target.emplace(request.target.native(), &request);
    if (!inserted && files::ascii_lower(it->second->sha1) != files::ascii_lower(request.sha1))
        throw NetworkError("같은 파일에 서로 다른 SHA-1이 주어졌습니다: " +
                           files::path_text(request.target));
    return inserted;
}

void DownloadSession::found_in_place(const DownloadRequest& request) {
    m_by_object.emplace(&request, &request);
    ++m_summary.already_present;
    placed(request, request.size.value_or(0));
}

// True when another target already has the same object: the request is copied from it, now
// or once it is in place.
bool DownloadSession::same_object_as_another(const DownloadRequest& request) {
    const auto [source, first] = m_by_object.emplace(&request, &request);
    if (first)
        return false;
    if (m_in_place.count(source->second) != 0)
        copy_into_place(*source->second, request);
    else
        m_copies[source->second].push_back(&request);
    return true;
}

void DownloadSession::copy_into_place(const DownloadRequest& source, const DownloadRequest& copy) {
    copy_file_into_place(source.target, copy.target);
    m_verified.remember(copy.target, copy.sha1);
    ++m_summary.fetched;
    count_in(copy, copy.size.value_or(0));
}

// A file in place, then the copies that waited for it.
void DownloadSession::placed(const DownloadRequest& request, std::uint64_t bytes) {
    count_in(request, bytes);
    if (const auto found = m_copies.find(&request); found != m_copies.end()) {
        const auto waiting = std::move(found->second);
        m_copies.erase(found);
        for (const DownloadRequest* copy : waiting)
            copy_into_place(request, *copy);
    }
}

// One more file in place, at its size; its follow-ups join before it is told.
void DownloadSession::count_in(const DownloadRequest& request, std::uint64_t bytes) {
    m_in_place.insert(&request);
    ++m_progress.files;
    m_progress.bytes += bytes;
    if (m_follow_ups)
        for (DownloadRequest& more : m_follow_ups(request)) {
            m_added.push_back(std::move(more));
            arrive(m_added.back());
        }
    tell(0);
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

DownloadSummary ParallelDownloader::download(const std::vector<DownloadRequest>& requests,
                                             const ProgressCallback& on_progress,
                                             const FollowUps& follow_ups, std::stop_token stop) {
    DownloadSession session(m_verified, on_progress, follow_ups);
    for (const DownloadRequest& request : requests)
        session.arrive(request);
    session.admit_waiting();
    TransferLoop loop(
        connections(), m_options, session.jobs(),
        [&session](const DownloadRequest& request, std::uint64_t received, std::string&) {
            session.fetched(request, received);
        },
        [&session](std::uint64_t arriving) { session.tell(arriving); }, std::move(stop));
    loop.run();
    return session.summary();
}

void ParallelDownloader::open_connections(const std::string& url) {
    const std::size_t count =
        host_connections(m_options, static_cast<std::size_t>(std::max(1, m_options.max_parallel)));
    Connections& made = connections();
    made.limit(count);
    made.open(url, count, m_options);
}

bool ParallelDownloader::carries_at_once(const std::string& url) {
    return !connections().one_at_a_time(origin_of(encode_url(url)));
}

std::string ParallelDownloader::fetch(const std::string& url, std::string_view sha1,
                                      std::stop_token stop,
                                      const std::function<void(std::uint64_t)>& on_arriving) {
    return fetch_with_guesses(url, sha1, {}, std::move(stop), on_arriving).body;
}

ParallelDownloader::Fetched
ParallelDownloader::fetch_with_guesses(const std::string& url, std::string_view sha1,
                                       const std::vector<Guess>& guesses, std::stop_token stop,
                                       const std::function<void(std::uint64_t)>& on_arriving) {
    // The fetch first, then the guesses, each at its index.
    std::vector<DownloadRequest> requests{{url, {}, std::string(sha1), std::nullopt}};
    for (const Guess& guess : guesses)
        requests.push_back({guess.url, {}, guess.sha1, std::nullopt});
    std::deque<Job> jobs;
    for (const DownloadRequest& request : requests)
        jobs.push_back(Job{.request = &request, .to_memory = true, .guess = !jobs.empty()});
    Fetched fetched{{}, std::vector<std::optional<std::string>>(guesses.size())};
    TransferLoop loop(
        connections(), m_options, jobs,
        [&](const DownloadRequest& request, std::uint64_t, std::string& received) {
            const auto at = static_cast<std::size_t>(&request - requests.data());
            if (at == 0)
                fetched.body = std::move(received);
            else
                fetched.guesses[at - 1] = std::move(received);
        },
        [&on_arriving](std::uint64_t arriving) {
            if (on_arriving)
                on_arriving(arriving);
        },
        std::move(stop));
    loop.run();
    return fetched;
}

} // namespace corvane::net
