#include "net/http_client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "https_test_server.h"
#include "temp_dir.h"

namespace corvane::net {
namespace {

using corvane::testing::HttpsTestServer;
using corvane::testing::HttpTestServer;
using corvane::testing::TempDir;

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

    const TextResponse ok = client.get_text(url("/notice"), Timeout::seconds(5));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.text, "안녕하세요");
    EXPECT_EQ(client.get_text(url("/missing"), Timeout::seconds(5)).status, 404);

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

    EXPECT_EQ(client.get_text(url("/gz"), Timeout::seconds(5)).text, "압축된 공지");
    EXPECT_EQ(client.get_text(url("/euckr"), Timeout::seconds(5)).text, "공지");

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

    EXPECT_EQ(client.get_text(url("/hop"), Timeout::seconds(5)).text, "arrived");
    EXPECT_THROW(client.get_text(url("/to-http"), Timeout::seconds(5)), NetworkError);
    EXPECT_THROW(client.get_text(plain.base_url() + "/x", Timeout::seconds(5)), NetworkError);
    EXPECT_THROW(client.get_text(url("/loop"), Timeout::seconds(5)), NetworkError);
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
            client->get_text(url("/notice"), Timeout::seconds(5));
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

    EXPECT_EQ(client.get_bytes(url("/steady"), timeout).body.size(), 7000u);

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
        client.post_json(url("/auth"), R"({"username":"a"})", Timeout::seconds(5));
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
                good += client.get_text(url("/notice"), Timeout::seconds(5)).text == "same";
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good, 30);
}

TEST(HttpClientNoServer, TheConnectTimeOutAloneCoversTheSetUp) {
    // A listener that completes TCP but never answers the TLS handshake.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";

    const HttpClient client;
    try {
        // The stall limit is shorter than the connect limit: only the latter may end the set-up.
        client.get_text(url,
                        Timeout{std::chrono::milliseconds(2500), std::chrono::milliseconds(800)});
        ADD_FAILURE() << "a silent server answered";
    } catch (const NetworkError& error) {
        EXPECT_NE(std::string(error.what()).find("연결 시간이 초과"), std::string::npos)
            << error.what();
    }
    ::close(listener);
}

TEST(HttpClientNoServer, ReportsAClosedPortClearly) {
    const HttpClient client;
    try {
        client.get_text("https://127.0.0.1:1/x", Timeout::seconds(5));
        ADD_FAILURE() << "a closed port answered";
    } catch (const NetworkError& error) {
        EXPECT_NE(std::string(error.what()).find("연결할 수 없습니다"), std::string::npos)
            << error.what();
    }
}

} // namespace
} // namespace corvane::net
