#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace corvane::platform {

struct CapturedRun {
    bool exited = false;    // false when ended by a signal or when its status is unknown
    int exit_code = 0;      // the exit status, the signal number when !exited, or -1 if unknown
    bool timed_out = false; // killed for staying silent longer than allowed
    bool stopped = false;   // killed because `stop` was set
    std::string output;     // the last bytes of standard output and error together
};

// Runs command[0] (an absolute path) with the other elements as its arguments, each passed
// as one argument and never through a shell, and waits for it. Standard input is empty;
// standard output and error are read together, keeping only the last `keep_bytes`, so a
// chatty tool cannot fill memory. A program that neither writes anything nor ends for
// `quiet_limit` is killed and reported with `timed_out`; one still running when `stop` is set
// is killed within a fifth of a second and reported with `stopped`. The program gets its
// standard streams and none of the launcher's other files, sockets or handles.
//
// Throws std::system_error when the program cannot be started: an errno value in
// std::generic_category(), or on Windows a GetLastError() value in std::system_category().
// Throws std::invalid_argument when `command` is empty.
CapturedRun run_captured(const std::vector<std::string>& command,
                         std::size_t keep_bytes = 64 * 1024,
                         std::chrono::milliseconds quiet_limit = std::chrono::minutes(10),
                         const std::atomic<bool>* stop = nullptr);

// Kills every program that run_captured is running, for a launcher that ends at once: its tools
// must not go on writing into the game folder with nobody left to check their work. The game,
// started with start_detached, is not among them. On Windows the tools also end on their own
// when the launcher's process ends in any other way.
void end_running_tools();

// Starts command[0] (an absolute path) with the other elements as its arguments, passed as
// run_captured passes them, and does not wait for it. The program shares the launcher's
// standard streams and gets nothing else of the launcher's; once it ends it is reaped in the
// background, and it never holds the launcher open.
//
// Throws as run_captured does when the program cannot be started.
void start_detached(const std::vector<std::string>& command);

// One argument quoted for a Windows command line so that CommandLineToArgvW and the C
// runtime give it back unchanged.
std::string quote_windows_argument(const std::string& argument);

} // namespace corvane::platform
