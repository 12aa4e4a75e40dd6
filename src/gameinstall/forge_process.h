#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#ifndef _WIN32
#include <spawn.h>
#endif

namespace corvane::gameinstall {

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
// is killed within a fifth of a second and reported with `stopped`. Throws GameInstallError
// when the program cannot be started.
CapturedRun run_captured(const std::vector<std::string>& command,
                         std::size_t keep_bytes = 64 * 1024,
                         std::chrono::milliseconds quiet_limit = std::chrono::minutes(10),
                         const std::atomic<bool>* stop = nullptr);

// The last `count` lines of `text` (valid UTF-8, line ends normalised to "\n").
std::string last_lines(const std::string& text, std::size_t count);

// One argument quoted for a Windows command line so that CommandLineToArgvW and the C
// runtime give it back unchanged.
std::string quote_windows_argument(const std::string& argument);

#ifndef _WIN32
// Initialises spawn attributes under which a child starts with default signal handling and
// nothing blocked, whatever the launcher itself ignores (SIGPIPE) or blocks on this thread.
void init_default_signal_attributes(posix_spawnattr_t& attributes);

// Adds to `actions` (after any dup2 onto 0, 1 and 2) that the child keeps its standard streams
// and no other descriptor: the launcher's sockets (kept-alive connections, libcurl's internal
// pair) and files are not the game's or a tool's to hold. `attributes` must have been set up
// by init_default_signal_attributes.
void keep_only_standard_streams(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes);
#endif

} // namespace corvane::gameinstall
