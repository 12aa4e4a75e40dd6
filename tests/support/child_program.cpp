// A small program that the process tests start as a child, so they run the same on every system
// (no shell, no system tools). The first argument picks what it does:
//   args A B ...            prints "[A][B]..."
//   args-to FILE A B ...    writes "[A][B]..." to FILE (whole or not at all)
//   streams OUT ERR CODE    prints OUT to standard output, ERR to standard error, exits CODE
//   echo-input              copies standard input to standard output
//   silent TEXT MS          prints TEXT, then stays silent for MS milliseconds
//   closed MS               closes its output, then stays for MS milliseconds
//   talk COUNT MS CODE      prints 1..COUNT, one every MS milliseconds, then exits CODE
//   chatty BYTES            prints BYTES bytes of "y\n", then "last\n"
//   handle VALUE SIZE FILE  writes (whole) "inherited" to FILE when VALUE is an open file of SIZE
//   bytes
//                           in this process (a handle on Windows, a descriptor elsewhere),
//                           "not inherited" otherwise
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace {

void pause_for(const char* milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(milliseconds)));
}

bool open_file_of_size(unsigned long long value, long long size) {
#ifdef _WIN32
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    DWORD flags = 0;
    LARGE_INTEGER actual{};
    return GetHandleInformation(handle, &flags) && GetFileType(handle) == FILE_TYPE_DISK &&
           GetFileSizeEx(handle, &actual) && actual.QuadPart == size;
#else
    const int descriptor = static_cast<int>(value);
    struct stat status {};
    return fcntl(descriptor, F_GETFD) != -1 && fstat(descriptor, &status) == 0 &&
           status.st_size == size;
#endif
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Bytes as written: no "\r" added before each "\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "args") {
        for (int i = 2; i < argc; ++i)
            std::cout << '[' << argv[i] << ']';
        return 0;
    }
    if (mode == "args-to" && argc >= 3) {
        const std::string partial = std::string(argv[2]) + ".part";
        {
            std::ofstream out(partial, std::ios::binary);
            for (int i = 3; i < argc; ++i)
                out << '[' << argv[i] << ']';
        }
        std::rename(partial.c_str(), argv[2]);
        return 0;
    }
    if (mode == "streams" && argc == 5) {
        std::cout << argv[2] << '\n' << std::flush;
        std::cerr << argv[3] << '\n' << std::flush;
        return std::atoi(argv[4]);
    }
    if (mode == "echo-input") {
        std::cout << std::cin.rdbuf();
        return 0;
    }
    if (mode == "silent" && argc == 4) {
        std::cout << argv[2] << '\n' << std::flush;
        pause_for(argv[3]);
        return 0;
    }
    if (mode == "closed" && argc == 3) {
        std::fclose(stdout);
        std::fclose(stderr);
        pause_for(argv[2]);
        return 0;
    }
    if (mode == "talk" && argc == 5) {
        for (int i = 1; i <= std::atoi(argv[2]); ++i) {
            std::cout << i << '\n' << std::flush;
            pause_for(argv[3]);
        }
        return std::atoi(argv[4]);
    }
    if (mode == "chatty" && argc == 3) {
        const long bytes = std::atol(argv[2]);
        for (long i = 0; i + 1 < bytes; i += 2)
            std::fwrite("y\n", 1, 2, stdout);
        std::fputs("last\n", stdout);
        return 0;
    }
    if (mode == "handle" && argc == 5) {
        const bool inherited = open_file_of_size(std::stoull(argv[2]), std::stoll(argv[3]));
        const std::string partial = std::string(argv[4]) + ".part";
        std::ofstream(partial, std::ios::binary) << (inherited ? "inherited" : "not inherited");
        std::rename(partial.c_str(), argv[4]);
        return 0;
    }
    std::cerr << "unknown use\n";
    return 2;
}
