#pragma once

// Starting child processes on Windows, shared by the game's start and Forge's tools.
#ifdef _WIN32

#include <windows.h>

#include <string>
#include <vector>

namespace corvane::gameinstall {

// UTF-8 to UTF-16 for the wide Windows calls.
std::wstring widen(const std::string& text);

// Starts command[0] (a full path) with the others as its arguments, quoted so the child reads
// them back unchanged. Of the launcher's handles the child inherits exactly `input`, `output`
// and `error` as its standard streams (any of them may be null: none then), nothing else.
// On failure returns false with GetLastError() set.
bool start_with_standard_handles(const std::vector<std::string>& command, HANDLE input,
                                 HANDLE output, HANDLE error, DWORD creation_flags,
                                 PROCESS_INFORMATION& process);

} // namespace corvane::gameinstall

#endif
