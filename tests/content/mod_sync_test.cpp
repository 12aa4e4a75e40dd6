#include "content/mod_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "https_test_server.h"

namespace corvane::content {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

const std::string list_path(mod_list_path);
const std::string checking(mod_check_status_text);

std::string downloading(const std::string& filename) {
    return std::string(mod_download_status_prefix) + filename;
}

std::string mod_failed_line(const std::string& filename) {
    return "지정 모드 (" + filename + ") 다운로드 예외 발생: ";
}

fs::path utf8_path(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// Every entry name of a folder, as UTF-8 text, so that a stray partial file shows too.
std::set<std::string> entries_of(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace(name.begin(), name.end());
    }
    return names;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

class ModSync : public ::testing::Test {
protected:
    void serve_list(const std::string& body, int status = 200) {
        server.serve(list_path, body, "text/plain; charset=utf-8", status);
    }

    // Answers every other path with a body that names the path the server saw.
    void serve_every_mod() {
        server.routes().Get(".*", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content("mod at " + request.path, "application/java-archive");
        });
    }

    std::string url(const std::string& path) const { return server.base_url() + path; }

    void run() {
        download_mods(
            client, server.base_url(), mc_dir,
            [this](const std::string& text) { statuses.push_back(text); }, console);
    }

    void start() {
        server.start();
        client = server.client();
    }

    std::string mod(const std::string& name) const {
        return testing::read_file(mods_dir / utf8_path(name));
    }

    testing::TempDir temp;
    fs::path mc_dir = temp / "game dir";
    fs::path mods_dir = mc_dir / "mods";
    testing::HttpsTestServer server;
    net::HttpClient client;
    std::vector<std::string> statuses;
    std::ostringstream console;
};

TEST_F(ModSync, AllPresentMakesOnlyTheListRequest) {
    fs::create_directories(mods_dir / "shaders.jar"); // a folder counts as present too
    testing::write_file(mods_dir / "jei.jar", "already here");
    serve_list(url("/mods/jei.jar") + "\n" + url("/mods/shaders.jar") + "\n");
    serve_every_mod();
    start();

    run();

    EXPECT_EQ(server.total_requests(), 1);
    EXPECT_EQ(server.request_count(list_path), 1);
    EXPECT_THAT(statuses, ElementsAre(checking));
    EXPECT_EQ(console.str(), "");
    EXPECT_EQ(mod("jei.jar"), "already here");
}

TEST_F(ModSync, DownloadsMissingModsFromAPaddedCrLfList) {
    serve_list("\r\n  " + url("/mods/a.jar") + "\t\r\n\r\n \t\r\n\t" + url("/mods/b.jar") +
               "  \r\n");
    serve_every_mod();
    start();

    run();

    EXPECT_THAT(statuses, ElementsAre(checking, downloading("a.jar"), downloading("b.jar")));
    EXPECT_EQ(console.str(), "");
    EXPECT_EQ(mod("a.jar"), "mod at /mods/a.jar");
    EXPECT_EQ(mod("b.jar"), "mod at /mods/b.jar");
    EXPECT_EQ(entries_of(mods_dir), (std::set<std::string>{"a.jar", "b.jar"}));
}

TEST_F(ModSync, NamesComeFromTheLastSegmentAndUnsafeNamesAreNeverUsed) {
    const std::vector<std::string> lines = {
        url("/m/my%20mod.jar"),
        url("/m/%ED%95%9C%EA%B8%80.jar"),
        url("/m/a+b.jar"),
        url("/m/c%zz.jar"),
        url("/m/literal space.jar"), // sent percent-encoded
        url("/m/모드.jar"),          // sent percent-encoded
        url("/m/q.jar?dl=1"),
        url("/m/.."),
        url("/m/%2E%2E"),
        url("/m/..%2Fescaped.jar"),
        url("/m/..%5Cescaped.jar"),
        url("/m/"),
    };
    std::string list;
    for (const std::string& line : lines) {
        list += line + "\n";
    }
    serve_list(list);
    serve_every_mod();
    start();

    run();

#ifdef _WIN32
    // Windows cannot hold "?" in a file name: that mod fails with its console line.
    const std::string printed = console.str();
    EXPECT_EQ(printed.rfind("지정 모드 (q.jar?dl=1) 다운로드 예외 발생: ", 0), 0u) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    const std::set<std::string> held = {"q.jar?dl=1"};
#else
    EXPECT_EQ(console.str(), "");
    EXPECT_EQ(mod("q.jar?dl=1"), "mod at /m/q.jar");
    const std::set<std::string> held;
#endif
    EXPECT_EQ(mod("my mod.jar"), "mod at /m/my mod.jar");
    EXPECT_EQ(mod("한글.jar"), "mod at /m/한글.jar");
    EXPECT_EQ(mod("a+b.jar"), "mod at /m/a+b.jar");
    EXPECT_EQ(mod("c%zz.jar"), "mod at /m/c%zz.jar");
    EXPECT_EQ(mod("literal space.jar"), "mod at /m/literal space.jar");
    EXPECT_EQ(mod("모드.jar"), "mod at /m/모드.jar");
    std::set<std::string> expected = {"my mod.jar",        "한글.jar", "a+b.jar",   "c%zz.jar",
                                      "literal space.jar", "모드.jar", "q.jar?dl=1"};
    for (const auto& name : held)
        expected.erase(name);
    EXPECT_EQ(entries_of(mods_dir), expected);
    EXPECT_EQ(entries_of(mc_dir), std::set<std::string>{"mods"});
    EXPECT_EQ(entries_of(temp.path()), std::set<std::string>{"game dir"});
    EXPECT_EQ(server.total_requests(), 1 + 7); // the refused names are never requested
    EXPECT_EQ(statuses.size(), 1u + 7u);
}

TEST_F(ModSync, ListNotFoundIsReportedAndNothingElseHappens) {
    serve_list(url("/mods/a.jar"), 404);
    serve_every_mod();
    start();

    run();

    EXPECT_EQ(console.str(), "모드 리스트 동기화 실패 무시 처리: 원격 모드 체크 파일 응답 실패\n");
    EXPECT_THAT(statuses, ElementsAre(checking));
    EXPECT_EQ(server.total_requests(), 1);
    EXPECT_TRUE(fs::is_directory(mods_dir));
    EXPECT_TRUE(entries_of(mods_dir).empty());
}

TEST_F(ModSync, UnreachableListIsReportedWithItsCause) {
    start();
    const std::string base = server.base_url();
    server.stop();

    download_mods(client, base, mc_dir, {}, console);

    const auto lines = lines_of(console.str());
    ASSERT_EQ(lines.size(), 1u) << console.str();
    EXPECT_THAT(lines[0], StartsWith(std::string(mod_list_failed_prefix)));
    EXPECT_GT(lines[0].size(), mod_list_failed_prefix.size());
    EXPECT_TRUE(fs::is_directory(mods_dir));
}

TEST_F(ModSync, ModNotFoundIsSkippedSilentlyAndAskedForAgainNextTime) {
    serve_list(url("/mods/missing.jar") + "\n" + url("/mods/ok.jar"));
    server.serve("/mods/missing.jar", "<html>Not Found</html>", "text/html", 404);
    server.serve("/mods/ok.jar", "ok");
    start();

    run();

    EXPECT_EQ(console.str(), "");
    EXPECT_THAT(statuses, ElementsAre(checking, downloading("missing.jar"), downloading("ok.jar")));
    EXPECT_EQ(entries_of(mods_dir), std::set<std::string>{"ok.jar"});

    run();

    EXPECT_EQ(server.request_count("/mods/missing.jar"), 2);
    EXPECT_EQ(server.request_count("/mods/ok.jar"), 1);
}

TEST_F(ModSync, DroppedTransferLeavesNoFileAndIsRetriedNextRun) {
    const std::string body(100000, 'x');
    std::atomic<int> attempts{0};
    serve_list(url("/mods/big.jar") + "\n" + url("/mods/after.jar"));
    server.serve("/mods/after.jar", "after");
    server.routes().Get("/mods/big.jar", [&](const httplib::Request&, httplib::Response& response) {
        const bool drop = ++attempts == 1;
        response.set_content_provider(
            body.size(), "application/java-archive",
            [&body, drop](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (drop && offset >= body.size() / 2) {
                    return false; // the connection closes half-way
                }
                sink.write(body.data() + offset, std::min<std::size_t>(length, 8192));
                return true;
            });
    });
    start();

    run();

    const auto lines = lines_of(console.str());
    ASSERT_EQ(lines.size(), 1u) << console.str();
    EXPECT_THAT(lines[0], StartsWith(mod_failed_line("big.jar")));
    EXPECT_GT(lines[0].size(), mod_failed_line("big.jar").size());
    EXPECT_EQ(entries_of(mods_dir), std::set<std::string>{"after.jar"});

    console.str("");
    run();

    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(console.str(), "");
    EXPECT_EQ(mod("big.jar"), body);
    EXPECT_EQ(entries_of(mods_dir), (std::set<std::string>{"after.jar", "big.jar"}));
}

TEST_F(ModSync, EmptyBodyIsStoredAndCountsAsPresent) {
    serve_list(url("/mods/empty.jar"));
    server.serve("/mods/empty.jar", "");
    start();

    run();
    run();

    EXPECT_TRUE(fs::is_regular_file(mods_dir / "empty.jar"));
    EXPECT_EQ(fs::file_size(mods_dir / "empty.jar"), 0u);
    EXPECT_EQ(server.request_count("/mods/empty.jar"), 1);
    EXPECT_EQ(console.str(), "");
}

TEST_F(ModSync, LinesThatAreNotUrlsFailOneByOne) {
    serve_list("not a url\n<h1>Error</h1>\n" + url("/mods/ok.jar"));
    server.serve("/mods/ok.jar", "ok");
    start();

    run();

    EXPECT_THAT(statuses, ElementsAre(checking, downloading("not a url"), downloading("h1>"),
                                      downloading("ok.jar")));
    const auto lines = lines_of(console.str());
    ASSERT_EQ(lines.size(), 2u) << console.str();
    EXPECT_THAT(lines[0], StartsWith(mod_failed_line("not a url")));
    EXPECT_THAT(lines[1], StartsWith(mod_failed_line("h1>")));
    EXPECT_EQ(entries_of(mods_dir), std::set<std::string>{"ok.jar"});
    EXPECT_EQ(server.total_requests(), 2);
}

TEST_F(ModSync, DuplicatesAndSharedNamesGiveOneFile) {
    serve_list(url("/a/twice.jar") + "\n" + url("/a/twice.jar") + "\n" + url("/gone/lost.jar") +
               "\n" + url("/gone/lost.jar") + "\n" + url("/gone/same.jar") + "\n" +
               url("/b/same.jar") + "\n" + url("/c/same.jar"));
    server.serve("/a/twice.jar", "twice");
    server.serve("/b/same.jar", "from b");
    server.serve("/c/same.jar", "from c");
    server.routes().Get("/gone/.*", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
    });
    start();

    run();

    EXPECT_EQ(server.request_count("/a/twice.jar"), 1);
    EXPECT_EQ(server.request_count("/gone/lost.jar"), 2); // no file after the first try
    EXPECT_EQ(server.request_count("/gone/same.jar"), 1);
    EXPECT_EQ(server.request_count("/b/same.jar"), 1);
    EXPECT_EQ(server.request_count("/c/same.jar"), 0);
    EXPECT_EQ(mod("twice.jar"), "twice");
    EXPECT_EQ(mod("same.jar"), "from b");
    EXPECT_EQ(entries_of(mods_dir), (std::set<std::string>{"twice.jar", "same.jar"}));
    EXPECT_EQ(console.str(), "");
}

TEST_F(ModSync, ModsBeingAPlainFileFailsTheCall) {
    testing::write_file(mods_dir, "not a folder");
    serve_list(url("/mods/a.jar"));
    serve_every_mod();
    start();

    try {
        run();
        FAIL() << "expected the folder error to reach the caller";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("모드 폴더를 만들 수 없습니다"));
    }
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(server.total_requests(), 0);
    EXPECT_EQ(testing::read_file(mods_dir), "not a folder");
}

TEST_F(ModSync, ExistingFilesAreNeverTouched) {
    testing::write_file(mods_dir / "old.jar", "outdated build");
    testing::write_file(mods_dir / "foreign.jar", "the player's own");
    serve_list(url("/mods/old.jar") + "\n" + url("/mods/new.jar"));
    serve_every_mod();
    start();

    run();

    EXPECT_EQ(mod("old.jar"), "outdated build");
    EXPECT_EQ(mod("foreign.jar"), "the player's own");
    EXPECT_EQ(mod("new.jar"), "mod at /mods/new.jar");
    EXPECT_EQ(server.request_count("/mods/old.jar"), 0);
}

TEST_F(ModSync, OnlyHttpsUrlsAreFetched) {
    testing::HttpTestServer plain;
    plain.routes().Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("plain", "application/java-archive");
    });
    plain.start();
    const std::string https_upper_case = "HTTPS" + url("/mods/upper.jar").substr(5);
    serve_list(plain.base_url() + "/mods/plain.jar\n" + https_upper_case);
    serve_every_mod();
    start();

    run();

    EXPECT_EQ(plain.total_requests(), 0);
    const auto lines = lines_of(console.str());
    ASSERT_EQ(lines.size(), 1u) << console.str();
    EXPECT_THAT(lines[0], StartsWith(mod_failed_line("plain.jar")));
    EXPECT_EQ(entries_of(mods_dir), std::set<std::string>{"upper.jar"});
}

TEST_F(ModSync, NameWithNulIsReportedAndNeverShortened) {
    // "evil%00.jar" must not be read or written as "evil".
    testing::write_file(mods_dir / "evil", "unrelated");
    serve_list(url("/mods/evil%00.jar"));
    serve_every_mod();
    start();

    run();

    const std::string filename("evil\0.jar", 9);
    EXPECT_THAT(statuses, ElementsAre(checking, downloading(filename)));
    EXPECT_THAT(console.str(), StartsWith(mod_failed_line(filename)));
    EXPECT_EQ(server.total_requests(), 1);
    EXPECT_EQ(mod("evil"), "unrelated");
    EXPECT_EQ(entries_of(mods_dir), std::set<std::string>{"evil"});
}

TEST_F(ModSync, StatusFailureReachesTheCaller) {
    serve_list(url("/mods/a.jar"));
    serve_every_mod();
    start();

    const auto failing_status = [](const std::string& text) {
        if (text != checking) {
            throw std::runtime_error("창이 닫혔습니다");
        }
    };
    EXPECT_THROW(download_mods(client, server.base_url(), mc_dir, failing_status, console),
                 std::runtime_error);
    EXPECT_EQ(server.request_count("/mods/a.jar"), 0);
    EXPECT_FALSE(fs::exists(mods_dir / "a.jar"));
}

// A mod on a host of Korean letters is fetched from that host (its ASCII-compatible name, which
// libcurl sends to the loopback like any *.localhost) and stored under its own name.
TEST_F(ModSync, AModOnAHostOfKoreanLettersIsFetched) {
    const std::string port = std::to_string(server.port());
    serve_list("https://모드.localhost:" + port + "/mods/한글 모드.jar");
    serve_every_mod();
    start();

    run();

    EXPECT_EQ(console.str(), "");
    EXPECT_EQ(mod("한글 모드.jar"), "mod at /mods/한글 모드.jar");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto host = requests[1].headers.find("Host");
    ASSERT_NE(host, requests[1].headers.end());
    EXPECT_EQ(host->second, "xn--hy1by3i.localhost:" + port);
}

// A mod that comes in slowly shows its bytes after its text, growing, and its file is whole; a
// status that cannot be shown while the bytes come in ends the run as any other status does.
TEST_F(ModSync, ASlowModShowsItsBytesComingIn) {
    serve_list(url("/mods/slow.jar"));
    serve_every_mod();
    server.trickle("/mods/slow.jar", std::chrono::seconds(3));
    start();

    run();

    const std::string text = downloading("slow.jar");
    ASSERT_GE(statuses.size(), 4u);
    EXPECT_EQ(statuses[0], checking);
    EXPECT_EQ(statuses[1], text);
    std::vector<int> shown;
    for (std::size_t i = 2; i < statuses.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(statuses[i], match, std::regex(text + R"( · (\d+) B 받음)")))
            << statuses[i];
        shown.push_back(std::stoi(match[1]));
    }
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_LT(shown.front(), shown.back());
    EXPECT_EQ(mod("slow.jar"), "mod at /mods/slow.jar");

    const auto failing_status = [](const std::string& text) {
        if (text.find("받음") != std::string::npos)
            throw std::runtime_error("창이 닫혔습니다");
    };
    fs::remove(mods_dir / "slow.jar");
    EXPECT_THROW(download_mods(client, server.base_url(), mc_dir, failing_status, console),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(mods_dir / "slow.jar"));
}

// The list asked for ahead is used in its turn as if it had been asked for then: once, with the
// same texts, and a failed list is told on the console only when the check comes.
TEST_F(ModSync, AListAskedForAheadIsTakenInItsTurn) {
    struct Row {
        int status;
        std::vector<std::string> statuses;
        std::string console;
    };
    for (const Row& row :
         {Row{200, {checking, downloading("a.jar")}, ""},
          Row{404,
              {checking},
              "모드 리스트 동기화 실패 무시 처리: 원격 모드 체크 파일 응답 실패\n"}}) {
        SCOPED_TRACE(row.status);
        testing::HttpsTestServer list_server;
        list_server.serve(list_path, list_server.base_url() + "/mods/a.jar\n",
                          "text/plain; charset=utf-8", row.status);
        list_server.routes().Get("/mods/a.jar", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("mod a", "application/java-archive");
        });
        list_server.start();
        const net::HttpClient list_client = list_server.client();
        const testing::TempDir dir;
        std::vector<std::string> seen;
        std::ostringstream out;
        {
            ModListAhead ahead(list_client, list_server.base_url());
            while (list_server.request_count(list_path) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(out.str(), "");
            download_mods(
                list_client, list_server.base_url(), dir / "game",
                [&](const std::string& text) { seen.push_back(text); }, out, &ahead);
        }
        EXPECT_EQ(list_server.request_count(list_path), 1);
        EXPECT_EQ(seen, row.statuses);
        EXPECT_EQ(out.str(), row.console);
        EXPECT_EQ(fs::exists(dir / "game/mods/a.jar"), row.status == 200);
    }
}

// A list asked for ahead and not needed (the launch failed before its mods) is stopped: its end
// does not wait for a server that holds the answer back.
TEST_F(ModSync, AListAheadNotNeededIsStoppedWithoutItsAnswer) {
    std::atomic<bool> asked{false};
    std::atomic<bool> released{false};
    std::atomic<bool> answered{false};
    server.routes().Get(list_path, [&](const httplib::Request&, httplib::Response& response) {
        asked = true;
        for (int i = 0; i < 1000 && !released; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        response.set_content("", "text/plain");
        answered = true;
    });
    start();
    {
        ModListAhead ahead(client, server.base_url());
        while (!asked)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(answered);
    released = true;
}

} // namespace
} // namespace corvane::content
