#pragma once

#include <string>

namespace corvane::platform {

// The systems whose rules differ for the launcher: where the game folder lies, how lines end in
// the settings file, which options the game's JVM needs.
enum class SystemKind { windows, macos, other };

// A system as the game's metadata names it. The rules of a version JSON and the choice of a Java
// runtime are pure functions of this description, so tests can ask about any system.
struct HostSystem {
    std::string name;    // "windows", "osx" or "linux"
    std::string arch;    // "x86_64", "x86", "arm64" or "arm32"
    std::string version; // e.g. "10.0" on Windows, "14.1" on macOS, the kernel release on Linux

    SystemKind kind() const;
};

// The system this program runs on, read once. The only answer in the program to "which system
// is this"; everything else asks it.
const HostSystem& host_system();

namespace detail {
// Defined by each system's own file: its name as the game's metadata writes it, and its version
// as the system itself reports it (empty when it cannot tell).
const char* system_name();
std::string system_version();
} // namespace detail

} // namespace corvane::platform
