#include "gameinstall/forge_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "files/text_decoding.h"
#include "gameinstall/install_error.h"

#ifdef _WIN32
#include "gameinstall/windows_process.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace corvane::gameinstall {

namespace {

void keep_tail(std::string& kept, const char* data, std::size_t size, std::size_t keep_bytes) {
    kept.append(data, size);
    if (kept.size() > 2 * keep_bytes)
        kept.erase(0, kept.size() - keep_bytes);
}

[[noreturn]] void cannot_start(const std::string& program, const std::string& why) {
    throw GameInstallError("설치 작업 프로그램을 시작하지 못했습니다: " + program + " (" + why +
                           ")");
}

#ifdef _WIN32
struct HandleCloser {
    HANDLE handle = nullptr;
    ~HandleCloser() {
        if (handle && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};
#endif

} // namespace

std::string quote_windows_argument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled, and the quote itself escaped.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    // Backslashes before the closing quote are doubled so they do not escape it.
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string last_lines(const std::string& text, std::size_t count) {
    std::string clean;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            clean.push_back('\n');
        } else {
            clean.push_back(text[i]);
        }
    }
    while (!clean.empty() && clean.back() == '\n')
        clean.pop_back();
    std::size_t start = clean.size();
    for (std::size_t lines = 0; lines < count && start > 0;) {
        const std::size_t newline = clean.rfind('\n', start - 1);
        if (newline == std::string::npos) {
            start = 0;
            break;
        }
        start = newline;
        if (++lines == count)
            ++start;
    }
    // The cut may fall inside a multi-byte character; that one becomes U+FFFD.
    return files::sanitize_utf8(std::string_view(clean).substr(start));
}

CapturedRun run_captured(const std::vector<std::string>& command, std::size_t keep_bytes,
                         std::chrono::milliseconds quiet_limit, const std::atomic<bool>* stop) {
    const auto stop_asked = [stop] { return stop != nullptr && stop->load(); };
    if (command.empty())
        cannot_start("", "빈 명령");
    CapturedRun result;
#ifdef _WIN32
    // Neither end is inheritable: the child gets its own copies and nothing else.
    HandleCloser read_end, write_end, null_input;
    if (!CreatePipe(&read_end.handle, &write_end.handle, nullptr, 64 * 1024))
        cannot_start(command[0], "파이프를 만들지 못함");
    null_input.handle = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    PROCESS_INFORMATION process{};
    if (!start_with_standard_handles(command, null_input.handle, write_end.handle, write_end.handle,
                                     CREATE_NO_WINDOW, process))
        cannot_start(command[0], "오류 " + std::to_string(GetLastError()));
    HandleCloser process_handle{process.hProcess}, thread_handle{process.hThread};
    CloseHandle(write_end.handle);
    write_end.handle = nullptr;

    // An anonymous pipe cannot be waited on with a time limit: look at it and at the program
    // in turns, as the other systems do with poll.
    using Clock = std::chrono::steady_clock;
    auto last_activity = Clock::now();
    char buffer[16 * 1024];
    bool pipe_open = true;
    bool got_output = false;
    auto read_available = [&] {
        got_output = false;
        DWORD available = 0;
        if (!PeekNamedPipe(read_end.handle, nullptr, 0, nullptr, &available, nullptr))
            return false; // every writer has closed it
        while (available > 0) {
            DWORD read = 0;
            const DWORD wanted = std::min<DWORD>(available, sizeof(buffer));
            if (!ReadFile(read_end.handle, buffer, wanted, &read, nullptr) || read == 0)
                return false;
            keep_tail(result.output, buffer, read, keep_bytes);
            last_activity = Clock::now();
            got_output = true;
            available -= read;
        }
        return true;
    };
    bool ended = false;
    while (true) {
        if (pipe_open)
            pipe_open = read_available();
        if (ended) {
            // Ended while something it started keeps the output open: take what is there.
            if (pipe_open)
                read_available();
            break;
        }
        const auto quiet = Clock::now() - last_activity;
        if (quiet >= quiet_limit || stop_asked()) {
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
            (quiet >= quiet_limit ? result.timed_out : result.stopped) = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(quiet_limit - quiet);
        const auto wait_ms = static_cast<DWORD>(std::clamp<long long>(left.count() + 1, 1, 20));
        // While output flows the pipe is read again at once.
        ended = WaitForSingleObject(process.hProcess, got_output ? 0 : wait_ms) == WAIT_OBJECT_0;
    }
    DWORD exit_code = 0;
    if (result.timed_out || result.stopped) {
        result.exited = false;
        result.exit_code = -1;
    } else if (!GetExitCodeProcess(process.hProcess, &exit_code)) {
        // Without a status nothing says the run went well.
        result.exited = false;
        result.exit_code = -1;
    } else {
        result.exited = true;
        result.exit_code = static_cast<int>(exit_code);
    }
#else
    int fds[2];
#ifdef __linux__
    if (pipe2(fds, O_CLOEXEC) != 0)
        cannot_start(command[0], std::strerror(errno));
#else
    if (pipe(fds) != 0)
        cannot_start(command[0], std::strerror(errno));
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the copies, so only 0, 1 and 2 reach the program.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawnattr_t attributes;
    init_default_signal_attributes(attributes);
    keep_only_standard_streams(actions, attributes);

    std::vector<char*> argv;
    for (const auto& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawn_error =
        posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawn_error != 0) {
        close(fds[0]);
        cannot_start(command[0], std::strerror(spawn_error));
    }

    using Clock = std::chrono::steady_clock;
    auto last_activity = Clock::now();
    int status = 0;
    bool wait_failed = false;
    // True once the child is reaped, or when it cannot be waited for at all.
    auto reap = [&](int flags) {
        while (true) {
            const pid_t waited = waitpid(child, &status, flags);
            if (waited == child)
                return true;
            if (waited == 0)
                return false;
            if (errno != EINTR) {
                wait_failed = true;
                return true;
            }
        }
    };
    char buffer[16 * 1024];
    auto read_some = [&] {
        const ssize_t read_bytes = read(fds[0], buffer, sizeof(buffer));
        if (read_bytes > 0) {
            keep_tail(result.output, buffer, static_cast<std::size_t>(read_bytes), keep_bytes);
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
#endif
    if (result.output.size() > keep_bytes)
        result.output.erase(0, result.output.size() - keep_bytes);
    return result;
}

#ifndef _WIN32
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
#endif

} // namespace corvane::gameinstall
