#include "platform/output_tail.h"
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace corvane::platform {

namespace {

[[noreturn]] void cannot_start(int error) {
    throw std::system_error(error, std::generic_category());
}

void refuse_empty(const std::vector<std::string>& command) {
    if (command.empty())
        throw std::invalid_argument("empty command");
}

// The tools run_captured runs, from their start until they are reaped. A pid is taken out under
// the lock in the same step that reaps it, so end_running_tools() never signals a pid that the
// system may already have given to another process.
struct RunningTools {
    std::mutex mutex;
    std::set<pid_t> pids;
};

RunningTools& running_tools() {
    static RunningTools* tools = new RunningTools; // never destroyed: used until _Exit
    return *tools;
}

// Spawn attributes under which a child starts with default signal handling and nothing
// blocked, whatever the launcher itself ignores (SIGPIPE) or blocks on this thread.
void init_default_signal_attributes(posix_spawnattr_t& attributes) {
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t nothing_blocked;
    sigemptyset(&nothing_blocked);
    posix_spawnattr_setsigmask(&attributes, &nothing_blocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Adds to `actions` (after any dup2 onto 0, 1 and 2) that the child keeps its standard streams
// and no other descriptor: the launcher's sockets (kept-alive connections, libcurl's internal
// pair) and files are not the game's or a tool's to hold. `attributes` must have been set up
// by init_default_signal_attributes.
void keep_only_standard_streams(posix_spawn_file_actions_t& actions,
                                posix_spawnattr_t& attributes) {
#if defined(__APPLE__)
    short flags = 0;
    posix_spawnattr_getflags(&attributes, &flags);
    posix_spawnattr_setflags(&attributes, flags | POSIX_SPAWN_CLOEXEC_DEFAULT);
    // Under CLOEXEC_DEFAULT only descriptors named by an action survive.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addinherit_np(&actions, fd);
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    (void)attributes;
    // Closes every descriptor from 3 up in the child, whoever opened it and however.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#else
    (void)attributes;
    // Without a close-range action, close what is open now; libcurl opens its sockets on the
    // thread that spawns, so none can appear in between.
    if (DIR* open_fds = opendir("/dev/fd")) {
        const int own = dirfd(open_fds);
        while (const dirent* entry = readdir(open_fds)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != own)
                posix_spawn_file_actions_addclose(&actions, fd);
        }
        closedir(open_fds);
    }
#endif
}

std::vector<char*> argument_vector(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// A pipe whose ends are closed in every program started, unless handed over by dup2.
void open_private_pipe(int (&fds)[2]) {
#ifdef __linux__
    if (pipe2(fds, O_CLOEXEC) != 0)
        cannot_start(errno);
#else
    if (pipe(fds) != 0)
        cannot_start(errno);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
}

} // namespace

CapturedRun run_captured(const std::vector<std::string>& command, std::size_t keep_bytes,
                         std::chrono::milliseconds quiet_limit, const std::atomic<bool>* stop) {
    refuse_empty(command);
    const auto stop_asked = [stop] { return stop != nullptr && stop->load(); };
    int fds[2];
    open_private_pipe(fds);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the copies, so only 0, 1 and 2 reach the program.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawnattr_t attributes;
    init_default_signal_attributes(attributes);
    keep_only_standard_streams(actions, attributes);

    std::vector<char*> argv = argument_vector(command);
    pid_t child = 0;
    RunningTools& tools = running_tools();
    int spawn_error = 0;
    {
        const std::lock_guard lock(tools.mutex);
        spawn_error = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
        if (spawn_error == 0)
            tools.pids.insert(child);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawn_error != 0) {
        close(fds[0]);
        cannot_start(spawn_error);
    }

    CapturedRun result;
    OutputTail output(keep_bytes);
    using Clock = std::chrono::steady_clock;
    auto last_activity = Clock::now();
    int status = 0;
    bool wait_failed = false;
    // True once the child is reaped, or when it cannot be waited for at all. A blocking wait
    // happens without the lock and leaves the ended child unreaped; it is reaped under the lock.
    auto reap = [&](int flags) {
        while (true) {
            if (!(flags & WNOHANG)) {
                siginfo_t info{};
                if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 &&
                    errno == EINTR)
                    continue;
            }
            const std::lock_guard lock(tools.mutex);
            const pid_t waited = waitpid(child, &status, WNOHANG);
            if (waited == child) {
                tools.pids.erase(child);
                return true;
            }
            if (waited == 0) {
                if (flags & WNOHANG)
                    return false;
                continue;
            }
            if (errno != EINTR) {
                tools.pids.erase(child);
                wait_failed = true;
                return true;
            }
        }
    };
    char buffer[16 * 1024];
    auto read_some = [&] {
        const ssize_t read_bytes = read(fds[0], buffer, sizeof(buffer));
        if (read_bytes > 0) {
            output.append(buffer, static_cast<std::size_t>(read_bytes));
            last_activity = Clock::now();
        }
        return read_bytes > 0 || (read_bytes < 0 && errno == EINTR);
    };
    bool pipe_open = true;
    while (true) {
        const auto quiet = Clock::now() - last_activity;
        if (quiet >= quiet_limit || stop_asked()) {
            kill(child, SIGKILL);
            reap(0);
            (quiet >= quiet_limit ? result.timed_out : result.stopped) = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(quiet_limit - quiet);
        const int wait_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 200));
        if (!pipe_open) {
            // The output is closed but the program runs on: look in on it now and then.
            if (reap(WNOHANG))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 20)));
            continue;
        }
        pollfd watched{fds[0], POLLIN, 0};
        const int ready = poll(&watched, 1, wait_ms);
        if (ready > 0) {
            pipe_open = read_some();
        } else if (ready < 0 && errno != EINTR) {
            pipe_open = false;
        } else if (ready == 0 && reap(WNOHANG)) {
            // Ended while something it started keeps the output open: take what is there.
            while (poll(&watched, 1, 0) > 0 && read_some()) {
            }
            break;
        }
    }
    close(fds[0]);
    if (result.timed_out || result.stopped) {
        result.exited = false;
        result.exit_code = SIGKILL;
    } else if (wait_failed) {
        // Without a status nothing says the run went well.
        result.exited = false;
        result.exit_code = -1;
    } else if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    } else {
        result.exited = false;
        result.exit_code = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    result.output = output.take();
    return result;
}

void end_running_tools() {
    RunningTools& tools = running_tools();
    const std::lock_guard lock(tools.mutex);
    for (const pid_t pid : tools.pids)
        kill(pid, SIGKILL);
}

void start_detached(const std::vector<std::string>& command) {
    refuse_empty(command);
    std::vector<char*> argv = argument_vector(command);
    posix_spawnattr_t attributes;
    init_default_signal_attributes(attributes);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    keep_only_standard_streams(actions, attributes);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        cannot_start(error);
    // The program is not watched; a detached reaper only keeps an ended one from lingering as a
    // zombie.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
    }).detach();
}

} // namespace corvane::platform
