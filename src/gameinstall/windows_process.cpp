#include "gameinstall/windows_process.h"

#ifdef _WIN32

#include <algorithm>

#include "gameinstall/forge_process.h"

namespace corvane::gameinstall {

std::wstring widen(const std::string& text) {
    if (text.empty())
        return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

bool start_with_standard_handles(const std::vector<std::string>& command, HANDLE input,
                                 HANDLE output, HANDLE error, DWORD creation_flags,
                                 PROCESS_INFORMATION& process) {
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

    std::wstring line;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (i > 0)
            line.push_back(L' ');
        line += widen(quote_windows_argument(command[i]));
    }
    const std::wstring program = widen(command.empty() ? std::string() : command[0]);

    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<char> storage(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) {
        close_copies();
        return false;
    }
    const bool inherit = !listed.empty();
    if (inherit &&
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, listed.data(),
                                   listed.size() * sizeof(HANDLE), nullptr, nullptr)) {
        const DWORD failure = GetLastError();
        DeleteProcThreadAttributeList(attributes);
        close_copies();
        SetLastError(failure);
        return false;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = copies[0];
    startup.StartupInfo.hStdOutput = copies[1];
    startup.StartupInfo.hStdError = copies[2];
    startup.lpAttributeList = attributes;
    const BOOL started =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                       creation_flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &startup.StartupInfo, &process);
    const DWORD failure = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    close_copies();
    SetLastError(failure);
    return started != FALSE;
}

} // namespace corvane::gameinstall

#endif
