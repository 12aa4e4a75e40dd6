// Starts a program on an X display and measures how long it takes until its first top-level
// window is mapped, then its memory a fixed time after the start.
//   first_frame <seconds until the memory is read> <program> [arguments...]
// Prints one line: "mapped_ms=<ms> rss_kib=<KiB> pss_kib=<KiB> dirty_kib=<KiB>"; dirty is the
// proportional set of written pages (heap, stacks, relocated data): what the program costs the
// machine beyond the files it maps (libraries, fonts), whose clean pages the system can drop and
// other programs share.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Sums a field of /proc/<pid>/smaps_rollup ("Rss:", "Pss:"), in KiB.
long memory_field(pid_t pid, const std::string& field) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string name;
    long value = -1;
    std::string unit;
    while (file >> name) {
        if (name == field && file >> value >> unit)
            return value;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: first_frame <seconds> <program> [arguments...]\n");
        return 2;
    }
    const double settle_seconds = std::atof(argv[1]);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "first_frame: no X display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
        std::perror("first_frame: spawn");
        return 2;
    }
    double mapped_ms = -1;
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                            !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
        std::free(event);
        if (mapped) {
            mapped_ms = std::chrono::duration<double, std::milli>(
                            std::chrono::steady_clock::now() - start)
                            .count();
            break;
        }
    }
    std::this_thread::sleep_until(start + std::chrono::duration<double>(settle_seconds));
    const long rss = memory_field(child, "Rss:");
    const long pss = memory_field(child, "Pss:");
    const long dirty = memory_field(child, "Pss_Dirty:");
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    xcb_disconnect(connection);
    std::printf("mapped_ms=%.1f rss_kib=%ld pss_kib=%ld dirty_kib=%ld\n", mapped_ms, rss, pss,
                dirty);
    return mapped_ms < 0 ? 1 : 0;
}
