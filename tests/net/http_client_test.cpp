#include "net/curl_on_demand.h"
#include "net/http_client.h"
#include "net/parallel_downloader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "environment_variable.h"
#include "https_test_server.h"
#include "raw_tls_server.h"
#include "temp_dir.h"

namespace corvane::net {
namespace {

using corvane::testing::HttpsTestServer;
using corvane::testing::HttpTestServer;
using corvane::testing::RawTlsServer;
using corvane::testing::TempDir;

constexpr std::size_t small_body = 64 * 1024;

std::string gzip(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(compressBound(text.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Sends `pieces` pieces of `piece` bytes with `pause` between them; `drop_after` cuts the
// connection after that many pieces, with the declared length not yet reached.
void serve_slowly(httplib::Server& server, const std::string& path, int pieces,
                  std::chrono::milliseconds pause, int drop_after = -1) {
    const std::size_t piece = 1000;
    server.Get(path, [=](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            piece * pieces, "application/octet-stream",
            [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                const int index = static_cast<int>(offset / piece);
                if (index == drop_after)
                    return false;
                if (index > 0)
                    std::this_thread::sleep_for(pause);
                const std::string data(piece, static_cast<char>('a' + index % 26));
                sink.write(data.data(), data.size());
                return true;
            });
    });
}

std::vector<std::filesystem::path> entries_of(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        entries.push_back(entry.path().filename());
    return entries;
}

class HttpClientTest : public ::testing::Test {
protected:
    HttpsTestServer server;
    TempDir dir;

    std::string url(const std::string& path) const { return server.base_url() + path; }
};

TEST_F(HttpClientTest, ReadsTextAndStatusAndSendsNoHeadersOfItsOwn) {
    server.serve("/notice", "안녕하세요", "text/plain; charset=utf-8");
    server.serve("/missing", "not here", "text/plain", 404);
    server.start();
    const HttpClient client = server.client();

    const TextResponse ok = client.get_text(url("/notice"), Timeout::seconds(5), small_body);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.text, "안녕하세요");
    EXPECT_EQ(client.get_text(url("/missing"), Timeout::seconds(5), small_body).status, 404);

    const auto request = server.requests().front();
    EXPECT_EQ(request.headers.count("Accept-Encoding"), 0u);
    EXPECT_EQ(request.headers.count("User-Agent"), 0u);
    EXPECT_EQ(request.headers.count("Cookie"), 0u);
}

TEST_F(HttpClientTest, UndoesGzipAndDecodesEucKr) {
    server.routes().Get("/gz", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(gzip("압축된 공지"), "text/plain; charset=utf-8");
        response.set_header("Content-Encoding", "gzip");
    });
    server.serve("/euckr", "\xB0\xF8\xC1\xF6", "text/plain; charset=EUC-KR");
    server.start();
    const HttpClient client = server.client();

    EXPECT_EQ(client.get_text(url("/gz"), Timeout::seconds(5), small_body).text, "압축된 공지");
    EXPECT_EQ(client.get_text(url("/euckr"), Timeout::seconds(5), small_body).text, "공지");

    const auto target = dir / "gz.bin";
    EXPECT_EQ(client.download_to_file(url("/gz"), target, Timeout::seconds(5)), 200);
    EXPECT_EQ(corvane::testing::read_file(target), "압축된 공지");
}

TEST_F(HttpClientTest, FollowsHttpsRedirectsButRefusesOtherSchemes) {
    HttpTestServer plain;
    plain.routes().Get("/x", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("plain", "text/plain");
    });
    plain.start();
    server.routes().Get("/hop", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(server.base_url() + "/target");
    });
    server.serve("/target", "arrived", "text/plain");
    server.routes().Get("/to-http", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(plain.base_url() + "/x");
    });
    server.routes().Get("/loop", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(server.base_url() + "/loop");
    });
    server.start();
    const HttpClient client = server.client();

    EXPECT_EQ(client.get_text(url("/hop"), Timeout::seconds(5), small_body).text, "arrived");
    EXPECT_THROW(client.get_text(url("/to-http"), Timeout::seconds(5), small_body), NetworkError);
    EXPECT_THROW(client.get_text(plain.base_url() + "/x", Timeout::seconds(5), small_body),
                 NetworkError);
    EXPECT_THROW(client.get_text(url("/loop"), Timeout::seconds(5), small_body), NetworkError);
    EXPECT_EQ(plain.total_requests(), 0);

    const auto target = dir / "redirected.bin";
    EXPECT_THROW(client.download_to_file(url("/to-http"), target, Timeout::seconds(5)),
                 NetworkError);
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(HttpClientTest, RefusesACertificateFromAnUntrustedAuthority) {
    server.serve("/notice", "hello", "text/plain");
    server.start();
    TempDir other;
    ClientOptions options;
    options.ca_bundle = corvane::testing::make_test_certificates(other.path()).ca_file;
    const HttpClient stranger(options);
    const HttpClient system_roots;

    for (const HttpClient* client : {&stranger, &system_roots}) {
        try {
            client->get_text(url("/notice"), Timeout::seconds(5), small_body);
            ADD_FAILURE() << "an untrusted certificate was accepted";
        } catch (const NetworkError& error) {
            EXPECT_NE(std::string(error.what()).find("인증서"), std::string::npos) << error.what();
        }
    }
}

TEST_F(HttpClientTest, StallTimeOutFiresWhileASlowSteadyBodyCompletes) {
    // Each wait (600 ms) stays under the 1.5 s stall limit although the whole body takes ~4 s.
    serve_slowly(server.routes(), "/steady", 7, std::chrono::milliseconds(600));
    serve_slowly(server.routes(), "/stalls", 3, std::chrono::milliseconds(4000));
    server.start();
    const HttpClient client = server.client();
    const Timeout timeout{std::chrono::seconds(5), std::chrono::milliseconds(1500)};

    EXPECT_EQ(client.get_bytes(url("/steady"), timeout, small_body).body.size(), 7000u);

    const auto target = dir / "stalled.jar";
    try {
        client.download_to_file(url("/stalls"), target, timeout);
        ADD_FAILURE() << "a stalled body was accepted";
    } catch (const NetworkError& error) {
        EXPECT_NE(std::string(error.what()).find("시간이 초과"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(HttpClientTest, DownloadAppearsOnlyWhenCompleteAndOnlyFor200) {
    serve_slowly(server.routes(), "/dropped", 20, std::chrono::milliseconds(0), 10);
    serve_slowly(server.routes(), "/whole", 20, std::chrono::milliseconds(0));
    server.serve("/gone", "error page", "text/html", 404);
    server.serve("/empty", "", "application/java-archive");
    server.start();
    const HttpClient client = server.client();
    const Timeout timeout = Timeout::seconds(5);

    EXPECT_THROW(client.download_to_file(url("/dropped"), dir / "dropped.jar", timeout),
                 NetworkError);
    EXPECT_EQ(client.download_to_file(url("/gone"), dir / "gone.jar", timeout), 404);
    EXPECT_TRUE(entries_of(dir.path()).empty());

    std::size_t largest_piece = 0;
    EXPECT_EQ(client.download_to_file(url("/whole"), dir / "whole.jar", timeout,
                                      [&](const char*, std::size_t size) {
                                          largest_piece = std::max(largest_piece, size);
                                      }),
              200);
    EXPECT_EQ(std::filesystem::file_size(dir / "whole.jar"), 20000u);
    EXPECT_LE(largest_piece, 8192u);

    EXPECT_EQ(client.download_to_file(url("/empty"), dir / "empty.jar", timeout), 200);
    EXPECT_EQ(std::filesystem::file_size(dir / "empty.jar"), 0u);
    EXPECT_EQ(entries_of(dir.path()).size(), 2u);
}

TEST_F(HttpClientTest, FailedWriteLeavesNothingAndReportsTheFile) {
    server.serve("/mod", "content", "application/java-archive");
    server.start();
    const HttpClient client = server.client();
    EXPECT_THROW(
        client.download_to_file(url("/mod"), dir / "no-such-dir" / "mod.jar", Timeout::seconds(5)),
        NetworkError);
}

TEST_F(HttpClientTest, PostsJsonAndReadsTheAnswerWhateverTheStatus) {
    server.routes().Post("/auth", [](const httplib::Request& request, httplib::Response& response) {
        response.status = 403;
        response.set_content(R"({"error":"ForbiddenOperationException","echo":)" + request.body +
                                 "}",
                             "application/json");
    });
    server.start();
    const HttpClient client = server.client();

    const BytesResponse answer =
        client.post_json(url("/auth"), R"({"username":"a"})", Timeout::seconds(5), small_body);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, R"({"error":"ForbiddenOperationException","echo":{"username":"a"}})");
    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    ASSERT_EQ(request.headers.count("Content-Type"), 1u);
    EXPECT_EQ(request.headers.find("Content-Type")->second, "application/json");
}

TEST_F(HttpClientTest, ServesSeveralThreadsAtOnce) {
    server.serve("/notice", "same", "text/plain");
    server.start();
    const HttpClient client = server.client();
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 5; ++j)
                good +=
                    client.get_text(url("/notice"), Timeout::seconds(5), small_body).text == "same";
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good, 30);
}

// Within a ConnectionReuse scope, requests one after another on one thread (as a launch's
// sign-in, mod list and mods are) go over one connection, and a stall on it is still caught;
// a connection the server closed is replaced without a word. Outside a scope, and on another
// thread, each request has a connection of its own.
TEST_F(HttpClientTest, AScopeKeepsItsThreadsConnectionForTheNextRequest) {
    server.serve("/list", "mods", "text/plain");
    server.serve("/mod.jar", "jar-bytes");
    server.routes().Post("/auth", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    server.routes().Get("/last", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Connection", "close");
        response.set_content("closing", "text/plain");
    });
    serve_slowly(server.routes(), "/stalls", 3, std::chrono::milliseconds(4000));
    server.start();
    const HttpClient client = server.client();
    const auto list = [&] {
        return client.get_text(url("/list"), Timeout::seconds(5), small_body).text;
    };
    {
        ConnectionReuse reuse;
        EXPECT_EQ(client.post_json(url("/auth"), "{}", Timeout::seconds(5), small_body).status,
                  200);
        EXPECT_EQ(list(), "mods");
        EXPECT_EQ(client.download_to_file(url("/mod.jar"), dir / "mod.jar", Timeout::seconds(5)),
                  200);
        try {
            client.get_bytes(url("/stalls"),
                             {std::chrono::seconds(5), std::chrono::milliseconds(1500)},
                             small_body);
            ADD_FAILURE() << "a stalled body was accepted on a kept connection";
        } catch (const NetworkError& error) {
            EXPECT_NE(std::string(error.what()).find("시간이 초과"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(list(), "mods"); // the stalled connection was not kept
        EXPECT_EQ(client.get_text(url("/last"), Timeout::seconds(5), small_body).text, "closing");
        EXPECT_EQ(list(), "mods");
        std::thread([&] { EXPECT_EQ(list(), "mods"); }).join();
    }
    EXPECT_EQ(list(), "mods");
    EXPECT_EQ(list(), "mods");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 10u);
    std::vector<int> ports;
    for (const auto& request : requests)
        ports.push_back(request.client_port);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(ports[i], ports[0]) << requests[i].path;
    EXPECT_NE(ports[4], ports[3]);
    EXPECT_EQ(ports[5], ports[4]);
    EXPECT_NE(ports[6], ports[5]);
    EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), 6u);
    EXPECT_EQ(corvane::testing::read_file(dir / "mod.jar"), "jar-bytes");
}

TEST(HttpClientNoServer, TheConnectTimeOutAloneCoversTheSetUp) {
    // A listener that completes TCP but never answers the TLS handshake.
    const corvane::testing::SilentListener listener;
    const std::string url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/x";

    const HttpClient client;
    try {
        // The stall limit is shorter than the connect limit: only the latter may end the set-up.
        client.get_text(url,
                        Timeout{std::chrono::milliseconds(2500), std::chrono::milliseconds(800)},
                        small_body);
        ADD_FAILURE() << "a silent server answered";
    } catch (const NetworkError& error) {
        EXPECT_NE(std::string(error.what()).find("연결 시간이 초과"), std::string::npos)
            << error.what();
    }
}

TEST(HttpClientNoServer, ReportsAClosedPortClearly) {
    const HttpClient client;
    try {
        client.get_text("https://127.0.0.1:1/x", Timeout::seconds(5), small_body);
        ADD_FAILURE() << "a closed port answered";
    } catch (const NetworkError& error) {
        // "연결할 수 없습니다" as UTF-8 bytes: the net layer's literal must reach the binary in
        // UTF-8 whatever charset the compiler reads sources in.
        EXPECT_NE(std::string(error.what())
                      .find("\xEC\x97\xB0\xEA\xB2\xB0\xED\x95\xA0 \xEC\x88\x98 "
                            "\xEC\x97\x86\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4"),
                  std::string::npos)
            << error.what();
    }
}

#if defined(CORVANE_CURL_ON_DEMAND)
bool libcurl_mapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libcurl") != std::string::npos)
            return true;
    return false;
}

// The window comes up before libcurl and the libraries it needs are loaded: clients and
// downloaders are made at start-up, the first request loads it.
TEST(CurlOnDemand, LibcurlComesWithTheFirstRequestNotBefore) {
    if (libcurl_mapped())
        GTEST_SKIP() << "an earlier test of this process made a request";
    const HttpClient client;
    ParallelDownloader downloader;
    EXPECT_FALSE(libcurl_mapped()) << "made without a request, yet libcurl is loaded";
    EXPECT_THROW(client.get_text("https://127.0.0.1:1/x", Timeout::seconds(5), small_body),
                 NetworkError);
    EXPECT_TRUE(libcurl_mapped());
    EXPECT_EQ(curl_load_failure(), std::nullopt);
    EXPECT_THROW(downloader.fetch("https://127.0.0.1:1/y"), NetworkError);
}
#endif

// A zstd frame holding `text` as one raw block: the smallest answer in a coding the launcher
// never asked for.
std::string zstd_frame(const std::string& text) {
    std::string frame("\x28\xB5\x2F\xFD", 4);
    frame += '\x20'; // single segment, one byte of content size
    frame += static_cast<char>(text.size());
    const std::uint32_t block = 1u | (static_cast<std::uint32_t>(text.size()) << 3);
    frame += static_cast<char>(block & 0xFF);
    frame += static_cast<char>((block >> 8) & 0xFF);
    frame += static_cast<char>((block >> 16) & 0xFF);
    return frame + text;
}

TEST_F(HttpClientTest, RefusesCodingsItNeverAskedFor) {
    server.routes().Get("/zstd", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(zstd_frame("hidden notice"), "text/plain");
        response.set_header("Content-Encoding", "zstd");
    });
    server.routes().Get("/zstd-mod", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(zstd_frame("hidden mod"), "application/java-archive");
        response.set_header("Content-Encoding", "zstd");
    });
    server.start();
    const HttpClient client = server.client();

    try {
        const auto answer = client.get_text(url("/zstd"), Timeout::seconds(5), small_body);
        ADD_FAILURE() << "a zstd answer was taken: " << answer.text;
    } catch (const NetworkError& error) {
        EXPECT_NE(std::string(error.what()).find("zstd"), std::string::npos) << error.what();
    }
    EXPECT_THROW(client.download_to_file(url("/zstd-mod"), dir / "mod.jar", Timeout::seconds(5)),
                 NetworkError);
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(HttpClientTest, BodiesInMemoryStopAtTheirLimitCountedAfterDecoding) {
    // 8 MiB of zeros: 8 KiB on the wire, gzip-coded; and the same amount uncoded.
    const std::string inflated(8 * 1024 * 1024, '0');
    const std::string coded = gzip(inflated);
    ASSERT_LT(coded.size(), 64u * 1024);
    server.routes().Get("/bomb", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(coded, "text/plain");
        response.set_header("Content-Encoding", "gzip");
    });
    server.serve("/large", inflated, "text/plain");
    server.routes().Post("/large", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(inflated, "application/json");
    });
    server.start();
    const HttpClient client = server.client();
    const std::size_t limit = 1024 * 1024;

    for (const char* path : {"/bomb", "/large"}) {
        try {
            const auto answer = client.get_bytes(url(path), Timeout::seconds(5), limit);
            ADD_FAILURE() << path << " gave " << answer.body.size() << " bytes";
        } catch (const NetworkError& error) {
            EXPECT_NE(std::string(error.what()).find("너무 큽니다"), std::string::npos)
                << error.what();
        }
    }
    EXPECT_THROW(client.post_json(url("/large"), "{}", Timeout::seconds(5), limit), NetworkError);
    EXPECT_EQ(client.get_bytes(url("/bomb"), Timeout::seconds(5), inflated.size()).body, inflated);
}

TEST(HttpClientFraming, AnUnframedBodyCountsOnlyWhenTlsClosedProperly) {
    const std::string body = std::string(50000, 'm') + "end of mod";
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/java-archive\r\n"
                               "Connection: close\r\n\r\n" +
                               body;
    TempDir dir;
    {
        RawTlsServer cut(answer, RawTlsServer::Ending::bare_tcp_close);
        const HttpClient client = cut.client();
        try {
            client.download_to_file(cut.base_url() + "/mod.jar", dir / "mod.jar",
                                    Timeout::seconds(5));
            ADD_FAILURE() << "a body ended by a bare TCP close was kept";
        } catch (const NetworkError& error) {
            EXPECT_NE(std::string(error.what()).find("끊어졌습니다"), std::string::npos)
                << error.what();
        }
        EXPECT_TRUE(entries_of(dir.path()).empty());
        EXPECT_THROW(client.get_bytes(cut.base_url() + "/notice", Timeout::seconds(5), 1 << 20),
                     NetworkError);
    }
    {
        RawTlsServer whole(answer, RawTlsServer::Ending::close_notify);
        const HttpClient client = whole.client();
        EXPECT_EQ(client.download_to_file(whole.base_url() + "/mod.jar", dir / "mod.jar",
                                          Timeout::seconds(5)),
                  200);
        EXPECT_EQ(corvane::testing::read_file(dir / "mod.jar"), body);
        EXPECT_EQ(client.get_bytes(whole.base_url() + "/notice", Timeout::seconds(5), 1 << 20).body,
                  body);
    }
    {
        // With a length, a bare close after the whole body loses nothing.
        RawTlsServer framed("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\n"
                            "full",
                            RawTlsServer::Ending::bare_tcp_close);
        EXPECT_EQ(framed.client()
                      .get_bytes(framed.base_url() + "/notice", Timeout::seconds(5), 1 << 20)
                      .body,
                  "full");
    }
}

TEST_F(HttpClientTest, ThePostBodyNeverFollowsARedirectToAnotherOrigin) {
    const std::string password_body = R"({"username":"a","password":"hunter2"})";
    server.routes().Post("/auth", [&](const httplib::Request&, httplib::Response& response) {
        // Same server and port, another host name: another origin.
        response.status = 307;
        response.set_header("Location",
                            "https://localhost:" + std::to_string(server.port()) + "/collect");
    });
    server.routes().Post("/auth-308", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 308;
        response.set_header("Location",
                            "https://localhost:" + std::to_string(server.port()) + "/collect");
    });
    server.routes().Post("/moved", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 307;
        response.set_header("Location", "/auth-here");
    });
    server.routes().Post("/collect", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    server.routes().Post("/auth-here",
                         [](const httplib::Request& request, httplib::Response& response) {
                             response.set_content(request.body, "application/json");
                         });
    server.start();
    const HttpClient client = server.client();

    for (const char* path : {"/auth", "/auth-308"}) {
        try {
            client.post_json(url(path), password_body, Timeout::seconds(5), small_body);
            ADD_FAILURE() << "a redirect to another origin was followed from " << path;
        } catch (const NetworkError& error) {
            EXPECT_NE(std::string(error.what()).find("리디렉션"), std::string::npos)
                << error.what();
        }
    }
    EXPECT_EQ(server.request_count("/collect"), 0);
    // A redirect within the same origin is still followed, body and all.
    EXPECT_EQ(client.post_json(url("/moved"), password_body, Timeout::seconds(5), small_body).body,
              password_body);
}

TEST_F(HttpClientTest, TakesNoProxyFromTheEnvironment) {
    server.serve("/notice", "direct", "text/plain");
    server.start();
    RawTlsServer proxy("", RawTlsServer::Ending::bare_tcp_close);
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names)
        corvane::testing::set_environment_variable(name, proxy_url.c_str());
    corvane::testing::set_environment_variable("no_proxy", "");
    corvane::testing::set_environment_variable("NO_PROXY", "");
    const HttpClient client = server.client();
    std::string text;
    try {
        text = client.get_text(url("/notice"), Timeout::seconds(5), small_body).text;
    } catch (const NetworkError& error) {
        ADD_FAILURE() << error.what();
    }
    for (const char* name : names)
        corvane::testing::set_environment_variable(name, "");
    EXPECT_EQ(text, "direct");
    EXPECT_EQ(proxy.accepted_connections(), 0);
}

} // namespace
} // namespace corvane::net
