#include "content/notice.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "https_test_server.h"

namespace corvane::content {
namespace {

const std::string path(notice_path);
const std::string fetch_failed(notice_fetch_failed_prefix);

struct NoticeCase {
    const char* name;
    std::string body;
    std::string content_type;
    int status;
    std::string expected;
};

void PrintTo(const NoticeCase& row, std::ostream* out) {
    *out << row.name;
}

class NoticeAnswer : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeAnswer, GivesTheLabelText) {
    const NoticeCase& row = GetParam();
    testing::HttpsTestServer server;
    server.serve(path, row.body, row.content_type, row.status);
    server.start();

    EXPECT_EQ(fetch_notice(server.client(), server.base_url()), row.expected);
    EXPECT_EQ(server.request_count(path), 1);
    EXPECT_EQ(server.total_requests(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoticeAnswer,
    ::testing::Values(
        NoticeCase{"trimmed", "\n\r\n  \t이번 주 점검 안내\n\n    - 토요일 02:00  \n\n \t\n",
                   "text/plain; charset=utf-8", 200, "이번 주 점검 안내\n\n    - 토요일 02:00"},
        NoticeCase{"unicode_white_space", "\u3000\u00A0공지\u2003\u2029", "text/plain", 200,
                   "공지"},
        NoticeCase{"markup_is_text", "<b>굵게</b> <img src=x>", "text/html", 200,
                   "<b>굵게</b> <img src=x>"},
        NoticeCase{"empty_body", "", "text/plain", 200, ""},
        NoticeCase{"white_space_only", " \r\n\t\u3000\n", "text/plain", 200, ""},
        // "공지사항: 서버 점검" in EUC-KR
        NoticeCase{"euc_kr",
                   "\xb0\xf8\xc1\xf6\xbb\xe7\xc7\xd7: \xbc\xad\xb9\xf6 \xc1\xa1\xb0\xcb\n",
                   "text/plain; charset=EUC-KR", 200, "공지사항: 서버 점검"},
        NoticeCase{"invalid_utf8_replaced",
                   "a\xFF"
                   "b",
                   "text/plain; charset=utf-8", 200,
                   "a\uFFFD"
                   "b"},
        NoticeCase{"not_found", "<html>Not Found</html>", "text/html", 404, "공지사항 로드 실패"},
        NoticeCase{"server_error", "oops", "text/plain", 500, "공지사항 로드 실패"},
        NoticeCase{"no_content", "", "text/plain", 204, "공지사항 로드 실패"}),
    [](const auto& info) { return std::string(info.param.name); });

// The failure text has two lines; the second names the cause.
void expect_fetch_failed(const std::string& text) {
    ASSERT_EQ(text.rfind(fetch_failed, 0), 0u) << text;
    EXPECT_GT(text.size(), fetch_failed.size() + 3) << text;
}

TEST(Notice, NoServerGivesTheFailureText) {
    testing::HttpsTestServer server;
    server.start();
    const std::string base = server.base_url();
    const net::HttpClient client = server.client();
    server.stop(); // the port now refuses connections

    expect_fetch_failed(fetch_notice(client, base));
}

TEST(Notice, UntrustedServerGivesTheFailureText) {
    testing::HttpsTestServer server;
    server.serve(path, "공지", "text/plain");
    server.start();

    expect_fetch_failed(fetch_notice(net::HttpClient{}, server.base_url()));
    EXPECT_EQ(server.total_requests(), 0);
}

TEST(Notice, SilentServerTimesOut) {
    // Declared before the server so that it outlives the handler that waits on it.
    std::mutex mutex;
    std::condition_variable released_changed;
    bool released = false;

    testing::HttpsTestServer server;
    server.routes().Get(path, [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        released_changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
        response.set_content("too late", "text/plain");
    });
    server.start();

    const std::string text = fetch_notice(server.client(), server.base_url());
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    released_changed.notify_all();

    expect_fetch_failed(text);
    EXPECT_EQ(text.find("too late"), std::string::npos);
}

std::string gzip(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    std::string out(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST(Notice, AGzipBombIsRefusedAfterAtMostItsLimit) {
    // 256 KiB on the wire, 256 MiB once inflated.
    const std::string coded = gzip(std::string(256 * 1024 * 1024, 'a'));
    ASSERT_LT(coded.size(), 512u * 1024);
    testing::HttpsTestServer server;
    server.routes().Get(path, [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(coded, "text/plain; charset=utf-8");
        response.set_header("Content-Encoding", "gzip");
    });
    server.start();

    const std::string text = fetch_notice(server.client(), server.base_url());
    expect_fetch_failed(text);
    EXPECT_NE(text.find("너무 큽니다"), std::string::npos) << text;
}

TEST(Notice, ALongNoticeIsCutForTheLabelAtACodePoint) {
    std::string body;
    while (body.size() < 900 * 1024)
        body += "점검 안내 공지사항입니다. ";
    testing::HttpsTestServer server;
    server.serve(path, body, "text/plain; charset=utf-8");
    server.start();

    const std::string text = fetch_notice(server.client(), server.base_url());
    ASSERT_LE(text.size(), notice_shown_bytes + std::string("…").size());
    EXPECT_GT(text.size(), notice_shown_bytes - 4);
    EXPECT_TRUE(text.ends_with("…"));
    const std::string kept = text.substr(0, text.size() - std::string("…").size());
    EXPECT_EQ(body.compare(0, kept.size(), kept), 0);
    EXPECT_EQ(shorten_for_label("짧은 공지"), "짧은 공지");
}

} // namespace
} // namespace corvane::content
