// What a player's Windows does around the launcher in the Windows launch check:
//   start <APPDATA> <working folder> <held file> <program>
//       starts the program as a desktop shell would, with that APPDATA and working folder and
//       this program's standard streams, and waits for its end (its exit code is this
//       program's). Like some programs that start
//       others, it passes on every inheritable handle it has, among them one on <held file>
//       (made if missing): a handle the launcher then holds and must hand to nobody.
//   credentials
//       lists the credential store's entries of this user, one "target<TAB>user" line each.
//   credential <target>
//       prints the generic credential <target>: "user<TAB>..." and "secret<TAB>..." lines, or
//       "none"; exits 1 when the store fails otherwise.
// Its output is UTF-8.
#include <windows.h>

#include <wincred.h>

#include <cstdint>
#include <string>

namespace {

std::string utf8(const wchar_t* text, int length = -1) {
    if (text == nullptr || length == 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    if (length < 0 && !out.empty())
        out.pop_back(); // the terminating zero
    return out;
}

void print(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

std::wstring quoted(const std::wstring& program) {
    return L"\"" + program + L"\"";
}

int start(const wchar_t* appdata, const wchar_t* working_folder, const wchar_t* held_file,
          const wchar_t* program) {
    if (!SetEnvironmentVariableW(L"APPDATA", appdata)) {
        print("start: cannot set APPDATA\n");
        return 1;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE held = CreateFileW(held_file, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inheritable, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        print("start: cannot open the held file (error " + std::to_string(GetLastError()) + ")\n");
        return 1;
    }
    std::wstring line = quoted(program);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Its standard streams are this program's, which the check reads.
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE* const streams[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i)
        DuplicateHandle(GetCurrentProcess(), GetStdHandle(which[i]), GetCurrentProcess(),
                        streams[i], 0, TRUE, DUPLICATE_SAME_ACCESS);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        nullptr, working_folder, &startup, &process)) {
        print("start: cannot start the program (error " + std::to_string(GetLastError()) + ")\n");
        return 1;
    }
    print("start: started, process " + std::to_string(process.dwProcessId) + ", held handle " +
          std::to_string(reinterpret_cast<std::uintptr_t>(held)) + "\n");
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    print("start: ended with " + std::to_string(code) + "\n");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(held);
    return static_cast<int>(code);
}

int credentials() {
    DWORD count = 0;
    PCREDENTIALW* found = nullptr;
    if (!CredEnumerateW(nullptr, 0, &count, &found)) {
        if (GetLastError() == ERROR_NOT_FOUND)
            return 0;
        print("credentials: the store failed (error " + std::to_string(GetLastError()) + ")\n");
        return 1;
    }
    for (DWORD i = 0; i < count; ++i)
        print(utf8(found[i]->TargetName) + "\t" + utf8(found[i]->UserName) + "\n");
    CredFree(found);
    return 0;
}

int credential(const wchar_t* target) {
    PCREDENTIALW found = nullptr;
    if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &found)) {
        if (GetLastError() == ERROR_NOT_FOUND) {
            print("none\n");
            return 0;
        }
        print("credential: the store failed (error " + std::to_string(GetLastError()) + ")\n");
        return 1;
    }
    print("user\t" + utf8(found->UserName) + "\n");
    print("secret\t" +
          std::string(reinterpret_cast<const char*>(found->CredentialBlob),
                      found->CredentialBlobSize) +
          "\n");
    CredFree(found);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"start" && argc == 6)
        return start(argv[2], argv[3], argv[4], argv[5]);
    if (mode == L"credentials" && argc == 2)
        return credentials();
    if (mode == L"credential" && argc == 3)
        return credential(argv[2]);
    print("usage: windows-player start <APPDATA> <working folder> <held file> <program> | "
          "credentials | credential <target>\n");
    return 2;
}
