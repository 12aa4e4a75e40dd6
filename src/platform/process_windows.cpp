#include "platform/output_tail.h"
#include "platform/process.h"
#include "platform/windows_text.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

namespace corvane::platform {

namespace {

[[noreturn]] void cannot_start(DWORD error) {
    throw std::system_error(static_cast<int>(error), std::system_category());
}

void refuse_empty(const std::vector<std::string>& command) {
    if (command.empty())
        throw std::invalid_argument("empty command");
}

struct HandleCloser {
    HANDLE handle = nullptr;
    ~HandleCloser() {
        if (handle && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

// The tools run_captured runs. They are members of one job that kills its processes once its
// last handle closes, which happens when the launcher's process ends, however it ends; their
// process handles are kept too, for end_running_tools() and for a system that refuses the job.
struct RunningTools {
    std::mutex mutex;
    HANDLE job = nullptr;
    std::set<HANDLE> processes;

    RunningTools() {
        job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job && !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                            sizeof(limits))) {
            CloseHandle(job);
            job = nullptr;
        }
    }
};

RunningTools& running_tools() {
    static RunningTools* tools = new RunningTools; // never destroyed: the job lives to the end
    return *tools;
}

// Registered from its start, suspended until it is in the job, so that nothing it starts
// escapes the job either.
class RegisteredTool {
public:
    explicit RegisteredTool(const PROCESS_INFORMATION& process) : m_process(process.hProcess) {
        RunningTools& tools = running_tools();
        const std::lock_guard lock(tools.mutex);
        if (tools.job)
            AssignProcessToJobObject(tools.job, m_process);
        tools.processes.insert(m_process);
        ResumeThread(process.hThread);
    }
    ~RegisteredTool() {
        RunningTools& tools = running_tools();
        const std::lock_guard lock(tools.mutex);
        tools.processes.erase(m_process);
    }
    RegisteredTool(const RegisteredTool&) = delete;
    RegisteredTool& operator=(const RegisteredTool&) = delete;

private:
    HANDLE m_process;
};

// An argument that is not UTF-8 text has no UTF-16 form to hand over: the start fails.
std::wstring command_text(const std::string& text) {
    try {
        return utf16_from_utf8(text);
    } catch (const std::invalid_argument&) {
        cannot_start(ERROR_NO_UNICODE_TRANSLATION);
    }
}

// Starts command[0] (a full path) with the others as its arguments, quoted so the child reads
// them back unchanged. Of the launcher's handles the child inherits exactly `input`, `output`
// and `error` as its standard streams (any of them may be null: none then), nothing else.
PROCESS_INFORMATION start_with_standard_handles(const std::vector<std::string>& command,
                                                HANDLE input, HANDLE output, HANDLE error,
                                                DWORD creation_flags) {
    std::wstring line;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (i > 0)
            line.push_back(L' ');
        line += command_text(quote_windows_argument(command[i]));
    }
    const std::wstring program = command_text(command[0]);

    // The handle list names what may be inherited, and only inheritable handles may be named:
    // each standard handle is handed over as an inheritable copy made for this child alone.
    HANDLE standard[3] = {input, output, error};
    HANDLE copies[3] = {nullptr, nullptr, nullptr};
    std::vector<HANDLE> listed;
    const HANDLE self = GetCurrentProcess();
    for (int i = 0; i < 3; ++i) {
        if (standard[i] == nullptr || standard[i] == INVALID_HANDLE_VALUE)
            continue;
        const auto same = std::find(standard, standard + i, standard[i]);
        if (same != standard + i) {
            copies[i] = copies[same - standard];
            continue;
        }
        if (DuplicateHandle(self, standard[i], self, &copies[i], 0, TRUE, DUPLICATE_SAME_ACCESS))
            listed.push_back(copies[i]);
        else
            copies[i] = nullptr;
    }
    auto close_copies = [&] {
        for (HANDLE copy : listed)
            CloseHandle(copy);
    };

    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<char> storage(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) {
        const DWORD failure = GetLastError();
        close_copies();
        cannot_start(failure);
    }
    const bool inherit = !listed.empty();
    if (inherit &&
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, listed.data(),
                                   listed.size() * sizeof(HANDLE), nullptr, nullptr)) {
        const DWORD failure = GetLastError();
        DeleteProcThreadAttributeList(attributes);
        close_copies();
        cannot_start(failure);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = copies[0];
    startup.StartupInfo.hStdOutput = copies[1];
    startup.StartupInfo.hStdError = copies[2];
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                       creation_flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &startup.StartupInfo, &process);
    const DWORD failure = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    close_copies();
    if (!started)
        cannot_start(failure);
    return process;
}

} // namespace

CapturedRun run_captured(const std::vector<std::string>& command, std::size_t keep_bytes,
                         std::chrono::milliseconds quiet_limit, const std::atomic<bool>* stop) {
    refuse_empty(command);
    const auto stop_asked = [stop] { return stop != nullptr && stop->load(); };
    // Neither end is inheritable: the child gets its own copies and nothing else.
    HandleCloser read_end, write_end, null_input;
    if (!CreatePipe(&read_end.handle, &write_end.handle, nullptr, 64 * 1024))
        cannot_start(GetLastError());
    null_input.handle = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    const PROCESS_INFORMATION process =
        start_with_standard_handles(command, null_input.handle, write_end.handle,
                                    write_end.handle, CREATE_NO_WINDOW | CREATE_SUSPENDED);
    // Declared after the handles it names, so it forgets the process before they are closed.
    HandleCloser process_handle{process.hProcess}, thread_handle{process.hThread};
    const RegisteredTool registered(process);
    CloseHandle(write_end.handle);
    write_end.handle = nullptr;

    // An anonymous pipe cannot be waited on with a time limit: look at it and at the program
    // in turns, as the other systems do with poll.
    CapturedRun result;
    OutputTail output(keep_bytes);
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
            output.append(buffer, read);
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
    result.output = output.take();
    return result;
}

void end_running_tools() {
    RunningTools& tools = running_tools();
    const std::lock_guard lock(tools.mutex);
    if (tools.job)
        TerminateJobObject(tools.job, 1);
    for (const HANDLE process : tools.processes)
        TerminateProcess(process, 1);
}

void start_detached(const std::vector<std::string>& command) {
    refuse_empty(command);
    // The program gets the launcher's standard streams and no other handle of the launcher.
    const PROCESS_INFORMATION process = start_with_standard_handles(
        command, GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
        GetStdHandle(STD_ERROR_HANDLE), 0);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

} // namespace corvane::platform
