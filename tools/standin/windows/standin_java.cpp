// The stand-in community's Java for Windows, built as java.exe (a console program) and javaw.exe
// (a windowed one) from this one file. It takes a JVM's command line and does, in place of the
// fixture's Java programs, what they would do:
//   - Forge's processors (InstallerTools, JarSplitter, BinPatcher): write the very bytes their
//     Java versions write, so the outputs' SHA-1s match what the install profile declares;
//   - the game (the boot launcher or the vanilla main class): write
//     <gameDir>/windows-game-report.txt with its whole command line, its working folder, its
//     APPDATA and every handle it holds at its start, then print the demo's greeting.
// The handles are listed before this program opens anything itself.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// Written straight to the standard handle: a windowed program has no C runtime streams.
void write_handle(DWORD which, const std::string& text) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + utf8(path.wstring()));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes,
                 std::ios::openmode mode = std::ios::trunc) {
    fs::create_directories(fs::absolute(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::out | mode);
    out << bytes;
    if (!out.flush())
        throw std::runtime_error("cannot write " + utf8(path.wstring()));
}

// The fixture's tools read their arguments as (name, value) pairs.
std::map<std::wstring, std::wstring> options_of(const std::vector<std::wstring>& args) {
    std::map<std::wstring, std::wstring> options;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2)
        options[args[i]] = args[i + 1];
    return options;
}

std::wstring option(const std::map<std::wstring, std::wstring>& options, const wchar_t* name) {
    const auto found = options.find(name);
    if (found == options.end())
        throw std::runtime_error("missing " + utf8(name));
    return found->second;
}

void record(const std::map<std::wstring, std::wstring>& options, const std::string& line) {
    if (const auto journal = options.find(L"--journal"); journal != options.end())
        write_bytes(journal->second, line + "\n", std::ios::app);
}

int installer_tools(const std::vector<std::wstring>& args) {
    const auto options = options_of(args);
    const auto task = options.count(L"--task") ? utf8(options.at(L"--task")) : std::string();
    if (task == "DOWNLOAD_MOJMAPS") {
        write_handle(STD_ERROR_HANDLE, "DOWNLOAD_MOJMAPS must not run inside the launcher\n");
        return 7;
    }
    if (task == "MERGE_MAPPING") {
        write_bytes(option(options, L"--output"), read_bytes(option(options, L"--left")) +
                                                      read_bytes(option(options, L"--right")));
    } else if (task == "EXTRACT_FILES") {
        write_bytes(option(options, L"--marker"), "server");
    } else {
        write_handle(STD_ERROR_HANDLE, "unknown task " + task + "\n");
        return 2;
    }
    record(options, "tools " + task);
    return 0;
}

int jar_splitter(const std::vector<std::wstring>& args) {
    const auto options = options_of(args);
    const std::string input = read_bytes(option(options, L"--input"));
    const std::string srg = read_bytes(option(options, L"--srg"));
    write_bytes(option(options, L"--slim"), input);
    write_bytes(option(options, L"--extra"), "extra\n" + srg);
    record(options, "split");
    return 0;
}

int binary_patcher(const std::vector<std::wstring>& args) {
    const auto options = options_of(args);
    // The fixture's failing and hanging patch steps are for the Linux tests' own JVM.
    for (const wchar_t* unsupported : {L"--hang", L"--fail", L"--fail-while"})
        if (options.count(unsupported)) {
            write_handle(STD_ERROR_HANDLE, utf8(unsupported) + " is not played on Windows\n");
            return 2;
        }
    std::string text;
    for (const auto& arg : args)
        text += "arg\t" + utf8(arg) + "\n";
    text += "patch\t" + read_bytes(option(options, L"--apply"));
    text += "clean-size\t" + std::to_string(fs::file_size(option(options, L"--clean"))) + "\n";
    write_bytes(option(options, L"--output"), text);
    record(options, "patch");
    return 0;
}

struct HeldHandle {
    std::uintptr_t value;
    bool inheritable;
    std::string type;
    std::string name;
};

using QueryObject = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);

std::string type_of(HANDLE handle, QueryObject query) {
    if (query == nullptr)
        return "?";
    // ObjectTypeInformation (2) begins with the type's name as a counted UTF-16 string.
    alignas(8) unsigned char buffer[1024];
    ULONG size = 0;
    if (query(handle, 2, buffer, sizeof(buffer), &size) < 0)
        return "?";
    struct Counted {
        USHORT length;
        USHORT maximum;
        wchar_t* text;
    };
    const auto* name = reinterpret_cast<const Counted*>(buffer);
    return utf8(std::wstring(name->text, name->length / sizeof(wchar_t)));
}

// Every handle value that names an open handle of this process, with what it is.
std::vector<HeldHandle> held_handles() {
    const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    std::vector<HeldHandle> held;
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        const auto handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (!GetHandleInformation(handle, &flags))
            continue;
        HeldHandle entry{value, (flags & HANDLE_FLAG_INHERIT) != 0, type_of(handle, query), ""};
        if (entry.type == "File" && GetFileType(handle) == FILE_TYPE_DISK) {
            wchar_t path[MAX_PATH * 4];
            const DWORD length =
                GetFinalPathNameByHandleW(handle, path, std::size(path), FILE_NAME_NORMALIZED);
            if (length > 0 && length < std::size(path))
                entry.name = utf8(std::wstring(path, length));
        }
        held.push_back(entry);
    }
    return held;
}

std::string handle_text(HANDLE handle) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(handle));
}

int game(const std::vector<std::wstring>& argv, const std::vector<HeldHandle>& held) {
    std::wstring game_dir;
    std::string player = "?";
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
        if (argv[i] == L"--gameDir")
            game_dir = argv[i + 1];
        if (argv[i] == L"--username")
            player = utf8(argv[i + 1]);
    }
    if (game_dir.empty())
        return 3;

    std::string report;
    wchar_t program[MAX_PATH * 4];
    const DWORD program_length = GetModuleFileNameW(nullptr, program, std::size(program));
    report += "program\t" + utf8(std::wstring(program, program_length)) + "\n";
    report += "command_line\t" + utf8(GetCommandLineW()) + "\n";
    for (const auto& arg : argv)
        report += "arg\t" + utf8(arg) + "\n";
    report += "working_folder\t" + utf8(fs::current_path().wstring()) + "\n";
    wchar_t appdata[32768];
    const DWORD appdata_length = GetEnvironmentVariableW(L"APPDATA", appdata, std::size(appdata));
    report += "appdata\t" +
              (appdata_length > 0 && appdata_length < std::size(appdata)
                   ? utf8(std::wstring(appdata, appdata_length))
                   : std::string("(none)")) +
              "\n";
    report += "standard\t" + handle_text(GetStdHandle(STD_INPUT_HANDLE)) + "\t" +
              handle_text(GetStdHandle(STD_OUTPUT_HANDLE)) + "\t" +
              handle_text(GetStdHandle(STD_ERROR_HANDLE)) + "\n";
    for (const auto& handle : held)
        report += "handle\t" + std::to_string(handle.value) + "\t" + handle.type + "\t" +
                  (handle.inheritable ? "inheritable" : "private") + "\t" + handle.name + "\n";
    std::set<std::string> mods;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(game_dir) / L"mods", error))
        if (entry.path().filename().wstring().rfind(L".", 0) != 0)
            mods.insert(utf8(entry.path().filename().wstring()));
    for (const auto& mod : mods)
        report += "mod\t" + mod + "\n";

    // Whole or not at all: the check waits for this name.
    const fs::path target = fs::path(game_dir) / L"windows-game-report.txt";
    const fs::path partial = fs::path(game_dir) / L"windows-game-report.txt.writing";
    write_bytes(partial, report);
    if (!MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        throw std::runtime_error("cannot name the report");

    std::string greeting =
        "[데모 게임] " + player + "님이 접속했습니다. 모드 " + std::to_string(mods.size()) + "개:";
    for (const auto& mod : mods)
        greeting += " " + mod;
    write_handle(STD_OUTPUT_HANDLE, greeting + "\n");
    return 0;
}

bool takes_value(const std::wstring& option) {
    static const std::set<std::wstring> with_value = {
        L"-cp",           L"-classpath",     L"--class-path",          L"-p",
        L"--module-path", L"--add-modules",  L"--add-opens",           L"--add-exports",
        L"--add-reads",   L"--patch-module", L"--upgrade-module-path", L"--limit-modules"};
    return with_value.count(option) > 0;
}

std::vector<std::wstring> split(const std::wstring& list) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(L';', start), list.size());
        if (end > start)
            parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::vector<HeldHandle> held = held_handles();
    const std::vector<std::wstring> args(argv, argv + argc);
    try {
        std::wstring class_path;
        std::size_t i = 1;
        for (; i < args.size() && !args[i].empty() && args[i][0] == L'-'; ++i) {
            if (!takes_value(args[i]))
                continue;
            if (i + 1 >= args.size())
                break;
            if (args[i] == L"-cp" || args[i] == L"-classpath" || args[i] == L"--class-path")
                class_path = args[i + 1];
            ++i;
        }
        if (i >= args.size()) {
            write_handle(STD_ERROR_HANDLE, "Error: no main class given\n");
            return 1;
        }
        const std::string main_class = utf8(args[i]);
        const std::vector<std::wstring> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                             args.end());
        // As a JVM, which finds no class in a class path entry that is not there.
        for (const auto& entry : split(class_path))
            if (!fs::exists(fs::path(entry))) {
                write_handle(STD_ERROR_HANDLE, "Error: Could not find or load main class " +
                                                   main_class + " (" + utf8(entry) +
                                                   " is missing)\n");
                return 1;
            }
        if (main_class == "corvane.fixture.forge.tools.InstallerTools")
            return installer_tools(rest);
        if (main_class == "corvane.fixture.forge.split.JarSplitter")
            return jar_splitter(rest);
        if (main_class == "corvane.fixture.forge.patch.BinPatcher")
            return binary_patcher(rest);
        if (main_class == "corvane.fixture.forge.boot.BootMain" ||
            main_class == "corvane.fixture.GameMain")
            return game(args, held);
        write_handle(STD_ERROR_HANDLE,
                     "Error: Could not find or load main class " + main_class + "\n");
        return 1;
    } catch (const std::exception& failure) {
        write_handle(STD_ERROR_HANDLE, std::string("Exception: ") + failure.what() + "\n");
        return 1;
    }
}
