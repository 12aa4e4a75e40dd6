#pragma once

#include <optional>
#include <string>

namespace corvane::gameinstall {

// The operating system as the game's metadata names it. Rules and platform choices are pure
// functions of this description, so tests can ask about any system.
struct OsDescription {
    std::string name;    // "windows", "osx" or "linux"
    std::string arch;    // "x86_64", "x86", "arm64" or "arm32"
    std::string version; // e.g. "10.0" on Windows, "14.1" on macOS, the kernel release on Linux
};

OsDescription current_os();

// ";" on Windows, ":" elsewhere.
std::string classpath_separator(const OsDescription& os);

// "64" or "32": what an old-style natives classifier's ${arch} stands for.
std::string arch_bits(const OsDescription& os);

// The key of the Java runtime index for this system ("linux", "mac-os-arm64", "windows-x64",
// ...), or nothing for a system the index has no name for.
std::optional<std::string> runtime_platform(const OsDescription& os);

} // namespace corvane::gameinstall
