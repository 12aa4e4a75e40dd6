#include "launch_probe_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "files/file_hash.h"

namespace corvane::testing {

namespace fs = std::filesystem;

namespace {

// A guard against a probe that hangs, not a measure of speed.
constexpr auto probe_limit = std::chrono::minutes(5);

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

ProbeProcess::ProbeProcess(const std::string& server, const fs::path& ca_file,
                           const ProbeFolders& folders, const std::string& email,
                           const std::string& password, const std::string& stop_at) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe");
    std::vector<std::string> words{LAUNCH_PROBE,
                                   server,
                                   ca_file.string(),
                                   folders.working_dir.string(),
                                   folders.game_dir.string(),
                                   email,
                                   password};
    if (!stop_at.empty())
        words.push_back(stop_at);
    std::vector<char*> arguments;
    for (auto& word : words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    const std::string temp = folders.temp_dir.string();

    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork");
    if (m_pid == 0) {
        setpgid(0, 0);
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        setenv("TMPDIR", temp.c_str(), 1);
        execv(arguments[0], arguments.data());
        _exit(127);
    }
    setpgid(m_pid, m_pid); // also here, so that a kill right away reaches the group
    close(pipe_fds[1]);
    m_output_fd = pipe_fds[0];
}

ProbeProcess::~ProbeProcess() {
    if (!m_ended) {
        kill_all();
        wait_for_exit();
    }
    if (m_output_fd >= 0)
        close(m_output_fd);
}

bool ProbeProcess::read_some(int timeout_ms) {
    pollfd entry{m_output_fd, POLLIN, 0};
    if (poll(&entry, 1, timeout_ms) <= 0)
        return true;
    char buffer[4096];
    const ssize_t got = read(m_output_fd, buffer, sizeof(buffer));
    if (got <= 0)
        return false;
    m_output.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool ProbeProcess::wait_for_output(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + probe_limit;
    while (m_output.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end || !read_some(50))
            return m_output.find(text) != std::string::npos;
    }
    return true;
}

bool ProbeProcess::wait_until(const std::function<bool()>& ready) {
    const auto end = std::chrono::steady_clock::now() + probe_limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        int status = 0;
        if (!m_ended && waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_ended = true;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return ready();
        }
        read_some(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void ProbeProcess::kill_all() {
    if (!m_ended)
        kill(-m_pid, SIGKILL);
}

int ProbeProcess::wait_for_exit() {
    if (m_ended)
        return m_status;
    const auto end = std::chrono::steady_clock::now() + probe_limit;
    for (;;) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_ended = true;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > end) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_ended = true;
            m_status = -1;
            break;
        }
        read_some(20);
    }
    while (read_some(0) && m_output_fd >= 0) {
        pollfd entry{m_output_fd, POLLIN, 0};
        if (poll(&entry, 1, 0) <= 0)
            break;
    }
    // The probe's children may outlive it; none is left running.
    kill(-m_pid, SIGKILL);
    return m_status;
}

bool group_runs(pid_t group, const std::string& text) {
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        if (getpgid(pid) != group)
            continue;
        std::string command = read_all(it->path() / "cmdline");
        for (char& c : command)
            if (c == '\0')
                c = ' ';
        if (command.find(text) != std::string::npos)
            return true;
    }
    return false;
}

std::vector<fs::path> launcher_leftovers(const fs::path& root) {
    std::vector<fs::path> found;
    auto ends_with = [](const std::string& name, const std::string& end) {
        return name.size() >= end.size() &&
               name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(".corvane-", 0) == 0 || name.rfind("corvane-forge-", 0) == 0 ||
            ends_with(name, ".part") || ends_with(name, ".unpack") || ends_with(name, ".tmp") ||
            ends_with(name, ".partial") || ends_with(name, ".lzma"))
            found.push_back(it->path());
    }
    return found;
}

std::map<std::string, std::string> tree_digest(const fs::path& root, const fs::path& temp_dir) {
    static const std::regex temp_folder_name("corvane-forge-[0-9]+-[0-9]+-[0-9a-f]{8}");
    auto replace_all = [](std::string& content, const std::string& text, const char* by) {
        for (std::size_t at = content.find(text); at != std::string::npos;
             at = content.find(text, at))
            content.replace(at, text.size(), by);
    };
    std::map<std::string, std::string> digest;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file() || it->is_symlink())
            continue;
        std::string content = read_all(it->path());
        replace_all(content, temp_dir.string(), "<temp>");
        replace_all(content, root.string(), "<root>");
        content = std::regex_replace(content, temp_folder_name, "corvane-forge-*");
        digest[it->path().lexically_relative(root).generic_string()] =
            std::to_string(content.size()) + " " + files::sha1_hex(content);
    }
    return digest;
}

std::string digest_differences(const std::map<std::string, std::string>& actual,
                               const std::map<std::string, std::string>& expected) {
    std::string text;
    for (const auto& [path, digest] : actual) {
        const auto found = expected.find(path);
        if (found == expected.end())
            text += "unexpected " + path + "\n";
        else if (found->second != digest)
            text += "different " + path + " (" + digest + " instead of " + found->second + ")\n";
    }
    for (const auto& [path, digest] : expected)
        if (actual.count(path) == 0)
            text += "missing " + path + "\n";
    return text;
}

} // namespace corvane::testing
