#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvane::testing {

// Folders one run of the launch probe works in.
struct ProbeFolders {
    std::filesystem::path working_dir; // the injector's folder
    std::filesystem::path game_dir;
    std::filesystem::path temp_dir; // TMPDIR of the probe: Forge's temporary folders
};

// The launch probe (a whole launch in a child process of its own, in a process group of its
// own, so that a kill takes the Forge tools it started with it).
class ProbeProcess {
public:
    ProbeProcess(const std::string& server, const std::filesystem::path& ca_file,
                 const ProbeFolders& folders, const std::string& email, const std::string& password,
                 const std::string& stop_at = "");
    ~ProbeProcess();
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // Reads the probe's output until `text` appears or the probe ends; true when it appeared.
    bool wait_for_output(const std::string& text);
    // Polls `ready` until it holds or the probe ends; true when it held.
    bool wait_until(const std::function<bool()>& ready);
    // SIGKILL to the probe and everything it started.
    void kill_all();
    // Waits for the end; the exit status, or -1 when killed by a signal.
    int wait_for_exit();
    const std::string& output() const { return m_output; }

private:
    bool read_some(int timeout_ms);

    pid_t m_pid = -1;
    int m_output_fd = -1;
    bool m_ended = false;
    int m_status = -1;
    std::string m_output;
};

// True when a process of the probe's group has `text` in its command line.
bool group_runs(pid_t group, const std::string& text);

// The launcher's partial and temporary files below `root`: hidden ".corvane-*" files and
// folders, "corvane-forge-*" folders, and the names older builds used (".part", ".unpack",
// ".tmp", ".partial", a leftover ".lzma").
std::vector<std::filesystem::path> launcher_leftovers(const std::filesystem::path& root);

// Size and SHA-1 of every regular file below `root`, by relative path. Inside a file, `root` and
// `temp_dir` are read as "<root>" and "<temp>" and a Forge temporary folder's unique name as
// "corvane-forge-*", so that two folders holding the same installation compare equal.
std::map<std::string, std::string> tree_digest(const std::filesystem::path& root,
                                               const std::filesystem::path& temp_dir);

// The paths whose digests differ between two tree digests, one a line ("" when none).
std::string digest_differences(const std::map<std::string, std::string>& actual,
                               const std::map<std::string, std::string>& expected);

} // namespace corvane::testing
