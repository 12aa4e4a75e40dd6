#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "inheritable_marker.h"
#include "readable_name.h"
#include "temp_dir.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using ::testing::HasSubstr;

using corvane::testing::readable_name;

struct QuoteCase {
    std::string argument;
    std::string quoted;
};

void PrintTo(const QuoteCase& row, std::ostream* out) {
    *out << readable_name(row.argument);
}

class WindowsQuoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(WindowsQuoting, QuotesForCommandLineToArgv) {
    EXPECT_EQ(quote_windows_argument(GetParam().argument), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsQuoting,
    ::testing::Values(QuoteCase{"plain", "plain"}, QuoteCase{"", "\"\""},
                      QuoteCase{"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
                      QuoteCase{"a\"b", "\"a\\\"b\""}, QuoteCase{"dir with\\", "\"dir with\\\\\""},
                      QuoteCase{"back\\\\\"q", "\"back\\\\\\\\\\\"q\""},
                      QuoteCase{"no\\space", "no\\space"}));

TEST(CapturedRun, PassesEachArgumentAsItIsAndKeepsBothStreams) {
    const auto run = run_captured(
        {CHILD_PROGRAM, "args", "a b", "$HOME", "'q'", "x;y", "say \"hi\"", "dir\\", "%PATH%"});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "[a b][$HOME]['q'][x;y][say \"hi\"][dir\\][%PATH%]");

    const auto failing = run_captured({CHILD_PROGRAM, "streams", "out", "err", "3"});
    EXPECT_TRUE(failing.exited);
    EXPECT_EQ(failing.exit_code, 3);
    EXPECT_THAT(failing.output, HasSubstr("out\n"));
    EXPECT_THAT(failing.output, HasSubstr("err\n"));

    const auto input = run_captured({CHILD_PROGRAM, "echo-input"});
    EXPECT_TRUE(input.exited);
    EXPECT_EQ(input.output, ""); // standard input is empty, so the copy ends at once

    const auto chatty = run_captured({CHILD_PROGRAM, "chatty", "300000"}, 1000);
    EXPECT_EQ(chatty.output.size(), 1000u);
    EXPECT_THAT(chatty.output, ::testing::EndsWith("y\nlast\n"));

    EXPECT_THROW(run_captured({"/nonexistent/java", "-version"}), std::system_error);
}

#ifndef _WIN32 // descriptors listed under /proc
TEST(CapturedRun, AToolGetsItsStandardStreamsAndNothingElse) {
    // A descriptor opened without close-on-exec, as libcurl opens its sockets.
    const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket_fd, 3);
    // The shell lists its own descriptors, which are what it was started with.
    const auto run = run_captured({"/bin/sh", "-c", "ls /proc/$$/fd"});
    ::close(socket_fd);
    EXPECT_EQ(run.output, "0\n1\n2\n");
}
#endif

#ifndef _WIN32
TEST(CapturedRun, ASignalEndsTheRunWithoutAnExitStatus) {
    const auto killed = run_captured({"/bin/sh", "-c", "kill -9 $$"});
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.exit_code, 9);

    // "yes" ends by SIGPIPE once head is done, even when the launcher ignores that signal.
    std::signal(SIGPIPE, SIG_IGN);
    const auto chatty = run_captured({"/bin/sh", "-c", "yes | head -c 300000; echo last"}, 1000);
    EXPECT_EQ(chatty.output.size(), 1000u);
    EXPECT_THAT(chatty.output, ::testing::EndsWith("y\nlast\n"));
}
#endif

// The quiet limit is given to the run, so a test need not wait out Forge's ten minutes.
TEST(CapturedRun, AProgramSilentTooLongIsKilledAndOneThatKeepsTalkingIsNot) {
    const auto silent = run_captured({CHILD_PROGRAM, "silent", "started", "60000"}, 1000,
                                     std::chrono::milliseconds(1500));
    EXPECT_TRUE(silent.timed_out);
    EXPECT_FALSE(silent.exited);
    EXPECT_EQ(silent.output, "started\n");

    // Output closed, program still running: the same.
    const auto closed =
        run_captured({CHILD_PROGRAM, "closed", "60000"}, 1000, std::chrono::milliseconds(1500));
    EXPECT_TRUE(closed.timed_out);
    EXPECT_FALSE(closed.exited);

    // Longer than the limit in all, but never silent that long.
    const auto talking = run_captured({CHILD_PROGRAM, "talk", "6", "400", "4"}, 1000,
                                      std::chrono::milliseconds(1500));
    EXPECT_FALSE(talking.timed_out);
    EXPECT_TRUE(talking.exited);
    EXPECT_EQ(talking.exit_code, 4);
    EXPECT_EQ(talking.output, "1\n2\n3\n4\n5\n6\n");
}

// A launcher that ends at once ends the tools it runs first: none of them goes on writing into
// the game folder with nobody left to check its work.
TEST(CapturedRun, EndingTheRunningToolsKillsEveryOneOfThem) {
    constexpr int tools = 2;
    std::array<CapturedRun, tools> runs;
    std::atomic<int> ended{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < tools; ++i)
        threads.emplace_back([&runs, &ended, i] {
            // Silent for a minute, and allowed to be: only the end can stop it early.
            runs[i] = run_captured({CHILD_PROGRAM, "silent", "started", "60000"}, 1000,
                                   std::chrono::minutes(2));
            ++ended;
        });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ended.load() < tools && std::chrono::steady_clock::now() < give_up) {
        end_running_tools();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(ended.load(), tools) << "a tool ran on";
    for (auto& thread : threads)
        thread.join();
    for (const CapturedRun& run : runs) {
        // Killed: by a signal here, with the code Windows gives a terminated process there;
        // never the clean end the program reaches after its minute.
        EXPECT_FALSE(run.exited && run.exit_code == 0);
        EXPECT_FALSE(run.timed_out);
        EXPECT_FALSE(run.stopped);
    }
    // Nothing is left registered to end: a later run is not touched by an earlier end.
    end_running_tools();
    EXPECT_TRUE(run_captured({CHILD_PROGRAM, "talk", "1", "10", "3"}).exited);
}

#ifndef _WIN32
TEST(CapturedRun, AnExitStatusThatCannotBeReadIsNotASuccess) {
    // With SIGCHLD ignored the system reaps the child itself and waitpid has nothing to give.
    std::signal(SIGCHLD, SIG_IGN);
    const auto run = run_captured({"/bin/sh", "-c", "exit 0"});
    std::signal(SIGCHLD, SIG_DFL);
    EXPECT_FALSE(run.exited);
    EXPECT_FALSE(run.timed_out);
}
#endif

#ifdef _WIN32
// An inheritable handle of the launcher (here a file opened for the test) does not reach the
// tool: only its standard streams do.
TEST(CapturedRun, TheToolInheritsOnlyItsStandardStreams) {
    TempDir dir;
    const HANDLE marker = corvane::testing::open_inheritable_marker(dir / "marker", 4242);
    ASSERT_NE(marker, INVALID_HANDLE_VALUE);
    const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(marker));

    // The check itself sees a handle that is there: the child started by plain CreateProcess
    // with inheritance on gets it.
    const fs::path plain_report = dir / "plain-report";
    std::wstring line = L"\"" + fs::path(CHILD_PROGRAM).wstring() + L"\" handle " +
                        fs::path(value).wstring() + L" 4242 \"" + plain_report.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &process));
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(read_file(plain_report), "inherited");

    const fs::path report = dir / "report";
    const auto run = run_captured({CHILD_PROGRAM, "handle", value, "4242", report.string()});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(read_file(report), "not inherited");
    CloseHandle(marker);
}
#endif

// How the game is started: not waited for, and given the launcher's standard streams only.
TEST(StartGameProcess, PassesEachElementAsOneArgumentWithoutAShell) {
    TempDir dir;
    const auto out = dir / "args.txt";
    start_detached({CHILD_PROGRAM, "args-to", out.string(), "a b", "$HOME", "; rm -rf x", "\"q\"",
                    "C:\\dir with\\", "%PATH%"});
    // The game is not waited for: the test waits for the file it writes.
    EXPECT_EQ(corvane::testing::read_file_once_written(out),
              "[a b][$HOME][; rm -rf x][\"q\"][C:\\dir with\\][%PATH%]");
}

#ifndef _WIN32 // descriptors listed under /proc
TEST(StartGameProcess, TheGameGetsItsStandardStreamsAndNothingElse) {
    TempDir dir;
    // What the launcher holds while it starts the game: a connection opened without
    // close-on-exec (as libcurl's are) and a file.
    const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket_fd, 3);
    const int file_fd = ::open((dir / "held.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file_fd, 3);
    const auto out = dir / "fds.txt";
    // The shell lists its own descriptors, which are what it was started with; its output is
    // moved over to the file first, so that it keeps no copy of the old one.
    start_detached(
        {"/bin/sh", "-c", "exec >\"$0.tmp\"; ls /proc/$$/fd; mv \"$0.tmp\" \"$0\"", out.string()});
    for (int i = 0; i < 500 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(socket_fd);
    ::close(file_fd);
    EXPECT_EQ(read_file(out), "0\n1\n2\n");
}
#endif

#ifdef _WIN32
// An inheritable handle of the launcher (here a file opened for the test) does not reach the
// game: only the standard streams do.
TEST(StartGameProcess, TheGameInheritsOnlyTheStandardStreams) {
    TempDir dir;
    const HANDLE marker = corvane::testing::open_inheritable_marker(dir / "marker", 4242);
    ASSERT_NE(marker, INVALID_HANDLE_VALUE);
    const auto report = dir / "report";
    start_detached({CHILD_PROGRAM, "handle",
                    std::to_string(reinterpret_cast<std::uintptr_t>(marker)), "4242",
                    report.string()});
    EXPECT_EQ(corvane::testing::read_file_once_written(report), "not inherited");
    CloseHandle(marker);
}
#endif

} // namespace
} // namespace corvane::platform
