#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>

#include "environment_variable.h"
#include "files/file_hash.h"
#include "https_test_server.h"
#include "net/http_client.h"
#include "net/parallel_downloader.h"
#include "raw_tls_server.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using corvane::files::sha1_hex;
using corvane::net::DownloadProgress;
using corvane::net::DownloadRequest;
using corvane::net::NetworkError;
using corvane::net::ParallelDownloader;
using corvane::net::ParallelDownloadOptions;
using corvane::testing::HttpsTestServer;
using corvane::testing::HttpTestServer;
using corvane::testing::RawTlsServer;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using ::testing::HasSubstr;

namespace {

// Trusts the server's own CA file and shortens the first backoff to 20 ms, so that tests which go
// through retries stay quick. The number of attempts and the connections per host keep their
// defaults, and several tests rely on that.
ParallelDownloadOptions options_for(const HttpsTestServer& server) {
    ParallelDownloadOptions options;
    options.client.ca_bundle = server.ca_file();
    options.first_backoff = std::chrono::milliseconds(20);
    options.max_parallel = 8;
    return options;
}

// Directories are walked but not returned, so a count from here is a count of files, stray partial
// ones included. The root must exist, since the iterator throws otherwise. The order of the result
// is unspecified.
std::vector<fs::path> files_under(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    return files;
}

// Both the body and its length depend on i, so no two files can be mistaken for each other: 7
// gives "file number 7" and seven x's, 20 bytes. A negative i would turn into an enormous repeat
// count and throw.
std::string content_of(int i) {
    return "file number " + std::to_string(i) + std::string(i, 'x');
}

class ParallelDownloaderTest : public ::testing::Test {
protected:
    // The server's threads write members declared after it (destroyed first): they are joined
    // before any of it goes. A transfer the client gave up on may still be answering.
    void TearDown() override { server.stop(); }

    void SetUp() override {
        server.routes().new_task_queue = [] { return new httplib::ThreadPool(32); };
        server.routes().Get(
            R"(/many/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
                ++many_calls;
                const int now = ++in_flight;
                int seen = max_in_flight.load();
                while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                response.set_content(content_of(std::stoi(request.matches[1])),
                                     "application/octet-stream");
                --in_flight;
            });
        server.routes().Get("/flaky", [this](const httplib::Request&, httplib::Response& response) {
            if (++flaky_calls <= 2) {
                response.status = 503;
                return;
            }
            response.set_content("finally", "application/octet-stream");
        });
        server.routes().Get("/to-https",
                            [this](const httplib::Request&, httplib::Response& response) {
                                response.set_redirect(server.base_url() + "/many/7");
                            });
        server.routes().Get("/to-http",
                            [this](const httplib::Request&, httplib::Response& response) {
                                response.set_redirect(plain.base_url() + "/plain");
                            });
        // Counted in the handler: the server's own log is written after the answer is sent.
        server.routes().Get("/wrong", [this](const httplib::Request&, httplib::Response& response) {
            ++wrong_calls;
            response.set_content("not what the hash says", "application/octet-stream");
        });
        server.routes().Get("/missing",
                            [this](const httplib::Request&, httplib::Response& response) {
                                ++missing_calls;
                                response.status = 404;
                            });
        server.routes().Get("/huge", [this](const httplib::Request&, httplib::Response& response) {
            ++huge_calls;
            response.set_content(std::string(64u * 1024 * 1024 + 1, 'x'),
                                 "application/octet-stream");
        });
        server.routes().Get(R"(/sized/(\d+))", [this](const httplib::Request& request,
                                                      httplib::Response& response) {
            {
                std::lock_guard lock(sized_mutex);
                sized_order.push_back(std::stoul(request.matches[1]));
            }
            response.set_content(std::string(std::stoul(request.matches[1]), 'y'),
                                 "application/octet-stream");
        });
        // What a root asked for ahead to open a connection answers does not matter.
        server.routes().Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
        });
        server.routes().Get("/index", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(sized_mutex);
            sized_before_index = static_cast<int>(sized_order.size());
            response.set_content("3 7 11", "text/plain");
        });
        // N bytes, 64 KiB at a time with a pause between: a file that takes a while to come in.
        server.routes().Get(
            R"(/trickle/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
                const std::size_t size = std::stoul(request.matches[1]);
                response.set_content_provider(
                    size, "application/octet-stream",
                    [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        if (offset > 0)
                            std::this_thread::sleep_for(std::chrono::milliseconds(40));
                        const std::string piece(std::min<std::size_t>(length, 64 * 1024), 't');
                        return sink.write(piece.data(), piece.size());
                    });
            });
        plain.routes().Get("/plain", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("plain", "text/plain");
        });
        plain.start();
        server.start();
    }

    // Hash and size are taken from the same content_of that the /many handler serves. Targets
    // spread over ten subdirectories that do not exist beforehand: 27 goes to objects/7/27.
    std::vector<DownloadRequest> many_requests(int count) {
        std::vector<DownloadRequest> requests;
        for (int i = 0; i < count; ++i) {
            const std::string content = content_of(i);
            requests.push_back(
                {server.base_url() + "/many/" + std::to_string(i),
                 dir / ("objects/" + std::to_string(i % 10) + "/" + std::to_string(i)),
                 sha1_hex(content), content.size()});
        }
        return requests;
    }

    // Declared first and so destroyed last: the directory outlasts both servers.
    TempDir dir;
    HttpsTestServer server;
    HttpTestServer plain;
    std::atomic<int> in_flight{0};
    std::atomic<int> max_in_flight{0};
    std::atomic<int> flaky_calls{0};
    std::atomic<int> wrong_calls{0};
    std::atomic<int> many_calls{0};
    std::atomic<int> missing_calls{0};
    std::atomic<int> huge_calls{0};
    // Held by the handlers when they write sized_order and sized_before_index, since they run on
    // several pool threads.
    std::mutex sized_mutex;
    std::vector<std::size_t> sized_order;
    // Stays at -1 until /index is asked for, which keeps "not asked" apart from "asked first",
    // which is 0.
    int sized_before_index = -1;
};

TEST_F(ParallelDownloaderTest, FetchesManyFilesAtOnceAndVerifiesEach) {
    ParallelDownloader downloader(options_for(server));
    const auto requests = many_requests(120);
    // Collects each new value of progress.files. It and last_bytes are plain variables, so the
    // test counts on the callback not running on two threads at once.
    std::vector<std::size_t> counts;
    std::uint64_t last_bytes = 0;
    const auto summary = downloader.download(requests, [&](const DownloadProgress& progress) {
        // Reports of bytes alone (files unchanged, none yet at the start) are not counted.
        if (progress.files != (counts.empty() ? 0 : counts.back()))
            counts.push_back(progress.files);
        last_bytes = progress.bytes;
    });

    EXPECT_EQ(summary.fetched, 120u);
    EXPECT_EQ(summary.already_present, 0u);
    std::uint64_t total = 0;
    for (int i = 0; i < 120; ++i) {
        EXPECT_EQ(read_file(requests[i].target), content_of(i));
        total += content_of(i).size();
    }
    // Told of every file once more in place, in order; at the end every byte is counted.
    std::vector<std::size_t> expected(120);
    // Expects exactly 1, 2, ... 120. Had two files been reported in one step, say from 4 to 6, the
    // 5 would be missing and the comparison would fail.
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(last_bytes, total);
    // The lower bound shows that transfers really overlapped. The upper bound is read from default
    // options because options_for leaves that field alone.
    EXPECT_GT(max_in_flight.load(), 1);
    // The test server speaks HTTP/1.1: one transfer per connection, a few connections.
    EXPECT_LE(max_in_flight.load(), ParallelDownloadOptions{}.max_host_connections);
    EXPECT_EQ(files_under(dir.path()).size(), 120u); // no partial files left beside them
}

TEST_F(ParallelDownloaderTest, FilesAlreadyRightAreNotFetchedAndWrongOnesAreReplaced) {
    ParallelDownloader downloader(options_for(server));
    const auto requests = many_requests(30);
    downloader.download(requests);
    write_file(requests[4].target, "damaged");
    write_file(requests[5].target, content_of(5) + "+"); // right start, wrong size
    // Cleared so that the count covers the second run alone, after the first has made its 30
    // calls.
    many_calls = 0;

    const auto summary = downloader.download(requests);
    // Of 30 targets the two overwritten ones are fetched again and the other 28 are kept; the
    // server's own count of 2 confirms that no kept file was asked for.
    EXPECT_EQ(summary.fetched, 2u);
    EXPECT_EQ(summary.already_present, 28u);
    EXPECT_EQ(many_calls.load(), 2);
    EXPECT_EQ(read_file(requests[4].target), content_of(4));
    EXPECT_EQ(read_file(requests[5].target), content_of(5));
}

TEST_F(ParallelDownloaderTest, OneUrlNamedForSeveralTargetsIsFetchedOnce) {
    ParallelDownloader downloader(options_for(server));
    auto requests = many_requests(3);
    // Two more targets share the URL, hash and size of request 1, which makes five requests over
    // three distinct URLs. One copy lies in a subdirectory that has yet to be created.
    for (const char* name : {"copy-a", "sub/copy-b"})
        requests.push_back({requests[1].url, dir / name, requests[1].sha1, requests[1].size});

    const auto summary = downloader.download(requests);
    EXPECT_EQ(many_calls.load(), 3);
    // The summary counts targets, not transfers: five files put in place from three calls.
    EXPECT_EQ(summary.fetched, 5u);
    for (const char* name : {"copy-a", "sub/copy-b"})
        EXPECT_EQ(read_file(dir / name), content_of(1));

    // With the fetched file in place and a copy missing, the copy is made from it.
    fs::remove(dir / "copy-a");
    many_calls = 0;
    const auto again = downloader.download(requests);
    EXPECT_EQ(many_calls.load(), 0);
    // Four of the five targets were still right. The fifth came from a local file, as the count of
    // zero calls shows.
    EXPECT_EQ(again.already_present, 4u);
    EXPECT_EQ(read_file(dir / "copy-a"), content_of(1));
    EXPECT_EQ(files_under(dir.path()).size(), 5u); // no partial files left beside them
}

TEST_F(ParallelDownloaderTest, AWrongHashFailsNamingTheFileAndLeavesNothing) {
    ParallelDownloader downloader(options_for(server));
    auto requests = many_requests(5);
    // The hash belongs to another text and no size is given, so it is the hash that fails the body
    // and not its length.
    requests.push_back(
        {server.base_url() + "/wrong", dir / "objects/ab/abcdef", sha1_hex("other"), std::nullopt});
    try {
        downloader.download(requests);
        FAIL() << "a wrong hash was accepted";
    } catch (const NetworkError& error) {
        EXPECT_THAT(error.what(), HasSubstr("abcdef"));
        EXPECT_THAT(error.what(), HasSubstr("SHA-1"));
    }
    EXPECT_FALSE(fs::exists(dir / "objects/ab/abcdef"));
    // The directory was created for the download, and is_empty would throw if it were missing;
    // being empty, it holds no partial file either.
    EXPECT_TRUE(fs::is_empty(dir / "objects/ab"));
    EXPECT_EQ(wrong_calls.load(), 3); // the documented three tries
}

// A file whose folder cannot be made (a file stands in its place) fails the download naming it,
// after one try, and leaves no partial file of it or of the others.
TEST_F(ParallelDownloaderTest, AFileThatCannotBeMadeFailsNamingItAfterOneTry) {
    ParallelDownloader downloader(options_for(server));
    write_file(dir / "blocker", "a file, not a folder");
    auto requests = many_requests(5);
    requests.push_back({server.base_url() + "/many/9", dir / "blocker/inside/target",
                        sha1_hex(content_of(9)), content_of(9).size()});
    try {
        downloader.download(requests);
        FAIL() << "a file that cannot be made was taken as placed";
    } catch (const NetworkError& error) {
        EXPECT_THAT(error.what(), HasSubstr("target"));
        EXPECT_THAT(error.what(), HasSubstr("폴더를 만들 수 없습니다"));
    }
    EXPECT_EQ(server.request_count("/many/9"), 1);
    EXPECT_EQ(read_file(dir / "blocker"), "a file, not a folder");
    for (const auto& file : files_under(dir.path()))
        EXPECT_EQ(file.string().find(".part"), std::string::npos) << file;
}

TEST_F(ParallelDownloaderTest, RetriesServerTroubleButNotMissingFiles) {
    ParallelDownloader downloader(options_for(server));
    // The body "finally" is 7 bytes long. Two 503 answers use up two of the three default tries
    // and the last one succeeds.
    downloader.download({{server.base_url() + "/flaky", dir / "flaky", sha1_hex("finally"), 7}});
    EXPECT_EQ(read_file(dir / "flaky"), "finally");
    EXPECT_EQ(flaky_calls.load(), 3);

    try {
        downloader.download({{server.base_url() + "/missing", dir / "missing", "", std::nullopt}});
        FAIL() << "a 404 was accepted";
    } catch (const NetworkError& error) {
        EXPECT_THAT(error.what(), HasSubstr("404"));
        EXPECT_THAT(error.what(), HasSubstr("/missing"));
    }
    // A single call: a 404 is reported straight away, unlike the 503 above, which was tried again.
    EXPECT_EQ(missing_calls.load(), 1);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(ParallelDownloaderTest, FollowsHttpsRedirectsOnlyAndRefusesPlainUrls) {
    ParallelDownloader downloader(options_for(server));
    downloader.download(
        {{server.base_url() + "/to-https", dir / "seven", sha1_hex(content_of(7)), std::nullopt}});
    // The redirect leads to /many/7 over HTTPS, so the file holds that route's body and the hash
    // is checked against what finally arrived.
    EXPECT_EQ(read_file(dir / "seven"), content_of(7));

    EXPECT_THROW(
        downloader.download({{server.base_url() + "/to-http", dir / "plain", "", std::nullopt}}),
        NetworkError);
    EXPECT_THROW(
        downloader.download({{plain.base_url() + "/plain", dir / "plain", "", std::nullopt}}),
        NetworkError);
    // Zero requests means that both the redirect target and the direct URL were turned down before
    // the plain server was asked, not after its answer had been read.
    EXPECT_EQ(plain.total_requests(), 0);
    EXPECT_FALSE(fs::exists(dir / "plain"));
}

TEST_F(ParallelDownloaderTest, AnUntrustedCertificateFails) {
    ParallelDownloadOptions options = options_for(server);
    // Swaps the trusted bundle for one from an unrelated CA. The server and the route are
    // otherwise those that work in other tests, so trust is the one thing that differs.
    options.client.ca_bundle =
        corvane::testing::make_test_certificates(dir / "other", "Other CA").ca_file;
    ParallelDownloader downloader(options);
    EXPECT_THROW(downloader.fetch(server.base_url() + "/many/1"), NetworkError);
}

// Both clients name a time-out alike, by where it came: the connection's set-up (a server that
// takes the TCP connection but never answers TLS), or the server's silence after the request.
TEST_F(ParallelDownloaderTest, BothClientsTellTheSetUpsTimeOutFromTheServersSilence) {
    const corvane::testing::SilentListener listener;
    server.routes().Get("/silent", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(4, "application/octet-stream",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          // Three seconds of silence outlasts both values of the
                                          // timeout below, 1500 ms and 1 s. The wait falls while
                                          // the body is being sent, so connection and request have
                                          // already succeeded.
                                          std::this_thread::sleep_for(std::chrono::seconds(3));
                                          sink.write("late", 4);
                                          return true;
                                      });
    });
    const corvane::net::Timeout timeout{std::chrono::milliseconds(1500), std::chrono::seconds(1)};
    const std::string set_up_url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/x";
    const std::string silent_url = server.base_url() + "/silent";
    // Each row pairs a URL with the message it must give: the first text says that connecting to
    // the server timed out, the second that waiting for its answer did.
    const struct {
        std::string url;
        const char* text;
    } rows[] = {
        {set_up_url, "서버 연결 시간이 초과되었습니다"},
        {silent_url, "서버 응답 대기 시간이 초과되었습니다"},
    };
    ParallelDownloadOptions options = options_for(server);
    options.timeout = timeout;
    // One attempt, so that each time-out is waited for once and not repeated.
    options.attempts = 1;
    ParallelDownloader downloader(options);
    const corvane::net::HttpClient client = server.client();
    for (const auto& row : rows) {
        // The call is wrapped in a lambda because ThrowsMessage runs it itself and looks at the
        // exception. The same row is then put to HttpClient, so the two clients cannot drift apart
        // in their wording.
        EXPECT_THAT([&] { downloader.fetch(row.url); },
                    ::testing::ThrowsMessage<NetworkError>(HasSubstr(row.text)))
            << row.url;
        EXPECT_THAT([&] { client.get_bytes(row.url, timeout, 1024); },
                    ::testing::ThrowsMessage<NetworkError>(HasSubstr(row.text)))
            << row.url;
    }
}

TEST_F(ParallelDownloaderTest, FetchReadsABodyAndChecksItsHash) {
    ParallelDownloader downloader(options_for(server));
    EXPECT_EQ(downloader.fetch(server.base_url() + "/many/3"), content_of(3));
    EXPECT_EQ(downloader.fetch(server.base_url() + "/many/3", sha1_hex(content_of(3))),
              content_of(3));
    // The body of /wrong does not hash to this value. Without a hash, as in the first fetch above,
    // the body is returned as it came.
    EXPECT_THROW(downloader.fetch(server.base_url() + "/wrong", sha1_hex("x")), NetworkError);
}

// Guesses beside a fetch: a right one comes back; a missing one, a wrong one and one that meets
// server trouble come back as nothing, each asked for once, and end nothing. The fetch's own
// failure still fails it.
TEST_F(ParallelDownloaderTest, FetchWithGuessesGivesTheRightGuessesOnly) {
    ParallelDownloader downloader(options_for(server));
    const std::string base = server.base_url();
    const auto fetched = downloader.fetch_with_guesses(base + "/many/1", sha1_hex(content_of(1)),
                                                       {{base + "/many/2", sha1_hex(content_of(2))},
                                                        {base + "/missing", ""},
                                                        {base + "/wrong", sha1_hex("other")},
                                                        {base + "/flaky", ""}});
    EXPECT_EQ(fetched.body, content_of(1));
    ASSERT_EQ(fetched.guesses.size(), 4u);
    EXPECT_EQ(fetched.guesses[0], content_of(2));
    EXPECT_EQ(fetched.guesses[1], std::nullopt);
    EXPECT_EQ(fetched.guesses[2], std::nullopt);
    EXPECT_EQ(fetched.guesses[3], std::nullopt);
    EXPECT_EQ(missing_calls.load(), 1);
    EXPECT_EQ(wrong_calls.load(), 1);
    EXPECT_EQ(flaky_calls.load(), 1);

    EXPECT_THROW(downloader.fetch_with_guesses(base + "/missing", {},
                                               {{base + "/many/2", sha1_hex(content_of(2))}}),
                 NetworkError);
}

// The connections opened ahead carry the download after them: a HEAD of the root on each
// connection the host is short of (one was made by a fetch before), and no connection of the
// download's own. An origin opened before is not asked again.
TEST_F(ParallelDownloaderTest, ConnectionsOpenedAheadCarryTheDownloadAfterThem) {
    const auto options = options_for(server);
    ParallelDownloader downloader(options);
    EXPECT_EQ(downloader.fetch(server.base_url() + "/many/3"), content_of(3));
    downloader.open_connections(server.base_url() + "/many/0");
    downloader.download(many_requests(12));
    downloader.open_connections(server.base_url() + "/many/1");
    downloader.download(many_requests(12));

    std::set<int> ports;
    int heads = 0;
    for (const auto& request : server.requests()) {
        ports.insert(request.client_port);
        if (request.method == "HEAD") {
            EXPECT_EQ(request.path, "/");
            ++heads;
        }
    }
    EXPECT_EQ(heads, options.max_host_connections - 1);
    EXPECT_EQ(ports.size(), static_cast<std::size_t>(options.max_host_connections));
}

// Connections that cannot be opened ahead fail nothing: the fetch after them goes elsewhere.
TEST_F(ParallelDownloaderTest, ConnectionsThatCannotBeOpenedAheadFailNothing) {
    ParallelDownloader downloader(options_for(server));
    downloader.open_connections("https://127.0.0.1:1/");
    EXPECT_EQ(downloader.fetch(server.base_url() + "/many/5"), content_of(5));
    EXPECT_EQ(downloader.fetch(server.base_url() + "/many/6"), content_of(6));
}

TEST_F(ParallelDownloaderTest, FetchRefusesABodyTooBigToHoldInMemory) {
    ParallelDownloader downloader(options_for(server));
    try {
        downloader.fetch(server.base_url() + "/huge");
        ADD_FAILURE() << "a body over 64 MiB was accepted";
    } catch (const NetworkError& error) {
        EXPECT_THAT(error.what(), HasSubstr("응답이 너무 큽니다"));
    }
    EXPECT_EQ(huge_calls, 1); // not worth trying again
    // A body right at the limit is still read.
    EXPECT_EQ(downloader.fetch(server.base_url() + "/sized/67108864").size(), 67108864u);
}

// Metadata of unknown size fetched as a file (the runtime's index) is bounded by its own limit.
TEST_F(ParallelDownloaderTest, AFileOfUnknownSizeStopsAtItsOwnLimit) {
    ParallelDownloader downloader(options_for(server));
    DownloadRequest index{
        server.base_url() + "/sized/2048", dir / "lists/index.json", {}, std::nullopt};
    // With neither hash nor size in the request, this limit is what bounds the body. 2048 bytes
    // pass here and 2049 are refused below.
    index.size_limit = 2048;
    downloader.download({index});
    EXPECT_EQ(fs::file_size(dir / "lists/index.json"), 2048u);

    DownloadRequest bigger{
        server.base_url() + "/sized/2049", dir / "lists/bigger.json", {}, std::nullopt};
    bigger.size_limit = 2048;
    try {
        downloader.download({bigger});
        ADD_FAILURE() << "a body over its limit was kept";
    } catch (const NetworkError& error) {
        EXPECT_THAT(error.what(), HasSubstr("응답이 너무 큽니다"));
    }
    EXPECT_FALSE(fs::exists(dir / "lists/bigger.json"));
    // One entry is left, index.json from the first download; a partial file of the refused one
    // would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "lists"), fs::directory_iterator()), 1);
}

// The biggest file is asked for first, and the big ones are spread among the small ones: files
// that start together share one connection, whose window would carry every big file at once.
TEST_F(ParallelDownloaderTest, StartsTheBiggestFileFirstAndSpreadsTheBigOnes) {
    auto options = options_for(server);
    options.max_parallel = 1;
    ParallelDownloader downloader(options);
    std::vector<DownloadRequest> requests;
    std::vector<std::size_t> sizes;
    for (std::size_t small = 1000; small < 1012; ++small)
        sizes.push_back(small);
    for (std::size_t big = 100000; big < 100004; ++big)
        sizes.push_back(big);
    for (const std::size_t size : sizes) {
        const std::string name = "/sized/" + std::to_string(size);
        requests.push_back({server.base_url() + name, dir / ("s" + std::to_string(size)),
                            sha1_hex(std::string(size, 'y')), size});
    }
    downloader.download(requests);
    std::lock_guard lock(sized_mutex);
    ASSERT_EQ(sized_order.size(), sizes.size());
    EXPECT_EQ(sized_order.front(), 100003u);
    // Every stretch of four carries one big file.
    for (std::size_t stretch = 0; stretch < 4; ++stretch) {
        const auto first = sized_order.begin() + static_cast<std::ptrdiff_t>(stretch * 4);
        EXPECT_EQ(std::count_if(first, first + 4, [](std::size_t size) { return size >= 100000; }),
                  1)
            << "stretch " << stretch;
    }
}

// A file that work waits for (a runtime's, joining as a follow-up) is asked for before the
// files still queued, not after them.
TEST_F(ParallelDownloaderTest, AnEarlyFileThatJoinsIsAskedForBeforeTheQueuedOnes) {
    auto options = options_for(server);
    options.max_parallel = 1;
    ParallelDownloader downloader(options);
    // Dealt by size, the smallest file comes second. It may start as soon as the big one is
    // received; held until the big one is in place (its follow-up known), it keeps the last one
    // queued meanwhile.
    const fs::path big = dir / "e70000";
    server.hold_until("/sized/200", [big] { return fs::exists(big); });
    const auto sized = [&](std::size_t size) {
        return DownloadRequest{server.base_url() + "/sized/" + std::to_string(size),
                               dir / ("e" + std::to_string(size)), sha1_hex(std::string(size, 'y')),
                               size};
    };
    downloader.download({sized(70000), sized(3000), sized(200)}, {},
                        [&](const DownloadRequest& in_place) {
                            std::vector<DownloadRequest> more;
                            if (in_place.size == 70000u) {
                                more.push_back(sized(10));
                                more.back().priority = corvane::net::Priority::early;
                            }
                            return more;
                        });
    EXPECT_EQ(read_file(dir / "e10"), std::string(10, 'y'));
    // The file after the big one may have started before the follow-up was known; the one
    // still queued then waits for the early file.
    std::lock_guard lock(sized_mutex);
    EXPECT_THAT(sized_order, ::testing::UnorderedElementsAre(70000, 3000, 10, 200));
    const auto position = [&](std::size_t size) {
        return std::find(sized_order.begin(), sized_order.end(), size) - sized_order.begin();
    };
    EXPECT_EQ(position(70000), 0);
    EXPECT_LT(position(10), position(3000));
}

// Files named by a file of the download (an index) join the same download once it is in; the
// index is asked for before bigger files, and the totals grow as files join.
TEST_F(ParallelDownloaderTest, FilesThatAnIndexNamesJoinTheDownload) {
    auto options = options_for(server);
    options.max_parallel = 1;
    ParallelDownloader downloader(options);
    DownloadRequest index{server.base_url() + "/index", dir / "index", sha1_hex("3 7 11"), 6};
    // The index is 6 bytes long and second in the list, so neither its size nor its place would
    // bring it ahead of the 70000-byte file; the priority has to.
    index.priority = corvane::net::Priority::leads;
    const std::vector<DownloadRequest> requests{
        {server.base_url() + "/sized/70000", dir / "big", sha1_hex(std::string(70000, 'y')), 70000},
        index};
    const auto listed = [&](const DownloadRequest& in_place) {
        std::vector<DownloadRequest> more;
        // Files other than the index name nothing further. Without this check the joined files
        // would be read as lists of numbers too.
        if (in_place.target != index.target)
            return more;
        // The callback is given a file that is already at its target, so it can be read from disk
        // here. Extraction stops at the end of the text, after 3, 7 and 11.
        std::istringstream numbers(read_file(in_place.target));
        for (int i = 0; numbers >> i;)
            more.push_back({server.base_url() + "/many/" + std::to_string(i),
                            dir / ("objects/" + std::to_string(i)), sha1_hex(content_of(i)),
                            content_of(i).size()});
        return more;
    };
    DownloadProgress last;
    bool total_short = false;
    downloader.download(
        requests,
        [&](const DownloadProgress& progress) {
            // Once true it stays true, so a single report with more files done than the total is
            // caught even if later reports are right.
            total_short = total_short || progress.files > progress.total_files;
            last = progress;
        },
        listed);

    for (const int i : {3, 7, 11})
        EXPECT_EQ(read_file(dir / ("objects/" + std::to_string(i))), content_of(i));
    EXPECT_EQ(sized_before_index, 0);
    EXPECT_FALSE(total_short);
    // Five files: the big one, the index and the three it names. All five count as fetching too,
    // since none was there beforehand.
    EXPECT_EQ(last.files, 5u);
    EXPECT_EQ(last.total_files, 5u);
    EXPECT_EQ(last.bytes, last.total_bytes);
    EXPECT_EQ(last.fetching, 5u);

    // Again: the index is in place, and still brings its files, which are in place too.
    const int fetched_before = many_calls.load();
    DownloadProgress checked;
    const auto again = downloader.download(
        requests, [&](const DownloadProgress& progress) { checked = progress; }, listed);
    // The follow-up callback has to run for files found in place as well; otherwise this would be
    // 2, the two files listed directly, and not 5.
    EXPECT_EQ(again.already_present, 5u);
    EXPECT_EQ(checked.files, 5u);
    EXPECT_EQ(checked.fetching, 0u);
    EXPECT_EQ(many_calls.load(), fetched_before);
}

// A big file is counted as its bytes arrive, not only once it is whole; files already in place
// count at their size.
TEST_F(ParallelDownloaderTest, TellsTheBytesAsTheyArrive) {
    const std::size_t size = 2 * 1024 * 1024;
    const std::string present = content_of(3);
    write_file(dir / "present", present);
    ParallelDownloader downloader(options_for(server));
    std::vector<DownloadProgress> reported;
    downloader.download(
        {{server.base_url() + "/many/3", dir / "present", sha1_hex(present), present.size()},
         {server.base_url() + "/trickle/" + std::to_string(size), dir / "big",
          sha1_hex(std::string(size, 't')), size}},
        [&](const DownloadProgress& progress) { reported.push_back(progress); });

    // An assertion that ends the test, because front() and back() on an empty vector are
    // undefined.
    ASSERT_FALSE(reported.empty());
    // The first report already includes the file in place: one file, 16 bytes.
    EXPECT_EQ(reported.front().files, 1u);
    EXPECT_EQ(reported.front().bytes, present.size());
    // Looks for a report with one file done and a byte count strictly between 16 and 16 + 2097152.
    // If bytes were counted at the end of a file alone, there would be none.
    const bool partway = std::any_of(reported.begin(), reported.end(), [&](const auto& progress) {
        return progress.files == 1 && progress.bytes > present.size() &&
               progress.bytes < present.size() + size;
    });
    EXPECT_TRUE(partway);
    EXPECT_EQ(reported.back().files, 2u);
    EXPECT_EQ(reported.back().bytes, present.size() + size);
    EXPECT_EQ(many_calls.load(), 0);
}

TEST_F(ParallelDownloaderTest, AnExceptionFromTheCallbackStopsEverythingCleanly) {
    ParallelDownloader downloader(options_for(server));
    const auto requests = many_requests(60);
    // A type local to this test, so that no error of the downloader's own can satisfy the check;
    // the callback's exception has to come through unchanged.
    struct Stop {};
    EXPECT_THROW(downloader.download(requests,
                                     [](const DownloadProgress& progress) {
                                         if (progress.files == 10)
                                             throw Stop{};
                                     }),
                 Stop);
    // Whole files from before the throw may stay. What must be gone are the partial ones, told by
    // ".part" in their names.
    for (const auto& file : files_under(dir.path()))
        EXPECT_EQ(file.filename().string().find(".part"), std::string::npos) << file;
    // The same downloader carries on afterwards.
    EXPECT_GE(downloader.download(requests).already_present, 10u);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(read_file(requests[i].target), content_of(i));
}

TEST_F(ParallelDownloaderTest, AFetchAskedToStopEndsAtOnceAndTheDownloaderCarriesOn) {
    // A server that takes the connection and never answers: only the stop ends this fetch
    // before its twenty-second time-out.
    const corvane::testing::SilentListener listener;
    const std::string url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/x";
    ParallelDownloader downloader(options_for(server));
    std::stop_source stop;
    // The stop comes from another thread because fetch blocks this one. The 300 ms give the fetch
    // time to be waiting on the silent server.
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    EXPECT_THROW(downloader.fetch(url, {}, stop.get_token()), corvane::net::DownloadStopped);
    // Joined before the thread object goes out of scope, since destroying a joinable thread ends
    // the program.
    stopper.join();
    // Stopped before it began, a fetch asks nothing.
    const int before = many_calls.load();
    // A stop request cannot be taken back, so the same source hands out a token that is already
    // stopped. The last fetch passes no token and succeeds.
    EXPECT_THROW(downloader.fetch(server.base_url() + "/many/3", {}, stop.get_token()),
                 corvane::net::DownloadStopped);
    EXPECT_EQ(many_calls.load(), before);
    EXPECT_EQ(downloader.fetch(server.base_url() + "/many/3"), content_of(3));
}

} // namespace

namespace {

TEST(ParallelDownloaderFraming, AnUnframedBodyCountsOnlyWhenTlsClosedProperly) {
    const std::string body = std::string(40000, 'j') + "end of library";
    // The headers give neither a Content-Length nor chunked encoding, so the end of the connection
    // is the one sign that the body is over.
    const std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    TempDir dir;
    {
        // Closes TCP without the TLS close_notify. The client cannot tell a finished body from one
        // cut short on the way, so it must refuse even though all 40014 bytes may have arrived.
        RawTlsServer cut(answer, RawTlsServer::Ending::bare_tcp_close);
        ParallelDownloadOptions options;
        options.client.ca_bundle = cut.ca_file();
        options.first_backoff = std::chrono::milliseconds(20);
        ParallelDownloader downloader(options);
        EXPECT_THROW(downloader.download({{cut.base_url() + "/lib.jar", dir / "lib.jar", "", {}}}),
                     NetworkError);
        EXPECT_TRUE(files_under(dir.path()).empty());
        EXPECT_THROW(downloader.fetch(cut.base_url() + "/index.json"), NetworkError);
    }
    {
        // The same bytes, now ended by a close_notify, which is authenticated and so proves that
        // the server meant to stop there. Both ways of reading, to a file and to memory, accept
        // it.
        RawTlsServer whole(answer, RawTlsServer::Ending::close_notify);
        ParallelDownloadOptions options;
        options.client.ca_bundle = whole.ca_file();
        ParallelDownloader downloader(options);
        downloader.download({{whole.base_url() + "/lib.jar", dir / "lib.jar", "", {}}});
        EXPECT_EQ(read_file(dir / "lib.jar"), body);
        EXPECT_EQ(downloader.fetch(whole.base_url() + "/index.json"), body);
    }
}

// Connections are counted per origin: an HTTP/1.1 server gets a few, and a second one its own
// few at the same time, not a share of the first's.
TEST(ParallelDownloaderOrigins, EachHttp1OriginGetsItsOwnConnections) {
    struct Origin {
        HttpsTestServer server;
        std::atomic<int> in_flight{0};
        std::atomic<int> max_in_flight{0};
    };
    // Declared before the origins and so destroyed after them: they outlast the servers whose
    // handlers write them.
    std::atomic<int> both_in_flight{0};
    std::atomic<int> max_both_in_flight{0};
    const auto raise = [](std::atomic<int>& max, int now) {
        int seen = max.load();
        while (now > seen && !max.compare_exchange_weak(seen, now)) {
        }
    };
    Origin origins[2];
    for (Origin& origin : origins) {
        origin.server.routes().new_task_queue = [] { return new httplib::ThreadPool(16); };
        origin.server.routes().Get(
            R"(/slow/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
                raise(origin.max_in_flight, ++origin.in_flight);
                raise(max_both_in_flight, ++both_in_flight);
                // Long enough for requests to both servers to overlap, which the combined maximum
                // depends on.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                response.set_content(content_of(std::stoi(request.matches[1])),
                                     "application/octet-stream");
                --both_in_flight;
                --origin.in_flight;
            });
        origin.server.start();
    }
    TempDir dir;
    const fs::path bundle = dir / "ca-bundle.pem";
    // PEM certificates can simply be put one after another, so a single bundle lets one downloader
    // trust both servers.
    write_file(bundle,
               read_file(origins[0].server.ca_file()) + read_file(origins[1].server.ca_file()));
    ParallelDownloadOptions options;
    options.client.ca_bundle = bundle;
    std::vector<DownloadRequest> requests;
    // Even numbers go to the first server and odd ones to the second, 24 files each, in turn, so
    // that both have work queued from the start.
    for (int i = 0; i < 48; ++i) {
        const std::string content = content_of(i);
        requests.push_back({origins[i % 2].server.base_url() + "/slow/" + std::to_string(i),
                            dir / "files" / std::to_string(i), sha1_hex(content), content.size()});
    }

    ParallelDownloader(options).download(requests);

    const int per_host = options.max_host_connections;
    for (const Origin& origin : origins)
        EXPECT_LE(origin.max_in_flight.load(), per_host);
    // This is what a limit shared by the two servers would fail: each stays within per_host on its
    // own, but together they must go above it.
    EXPECT_GT(max_both_in_flight.load(), per_host);
    EXPECT_EQ(read_file(dir / "files" / "47"), content_of(47));
}

TEST(ParallelDownloaderProxy, TakesNoProxyFromTheEnvironment) {
    HttpsTestServer server;
    server.serve("/index.json", "{}", "application/json");
    server.start();
    // Stands in for a proxy. All that matters is whether anything connects to it, which its count
    // of accepted connections tells.
    RawTlsServer proxy("", RawTlsServer::Ending::bare_tcp_close);
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    // Environment variables belong to the whole process, so they are set just around the fetch and
    // emptied right after it.
    corvane::testing::set_environment_variable("https_proxy", proxy_url.c_str());
    corvane::testing::set_environment_variable("ALL_PROXY", proxy_url.c_str());
    std::string body;
    try {
        body = ParallelDownloader(options_for(server)).fetch(server.base_url() + "/index.json");
    } catch (const NetworkError& error) {
        // Caught here, a network error is noted as a failure and the lines that empty the
        // variables still run; let through, it would leave the proxy set for later tests in the
        // same process.
        ADD_FAILURE() << error.what();
    }
    corvane::testing::set_environment_variable("https_proxy", "");
    corvane::testing::set_environment_variable("ALL_PROXY", "");
    EXPECT_EQ(body, "{}");
    // The right body alone would not show which way it came; no connection to the proxy's port
    // shows that the fetch went straight to the server.
    EXPECT_EQ(proxy.accepted_connections(), 0);
}

} // namespace
