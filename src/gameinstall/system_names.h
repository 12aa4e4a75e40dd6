#pragma once

#include <optional>
#include <string>

#include "platform/host_system.h"

namespace corvane::gameinstall {

// What the game's files call things on each system.

// ";" on Windows, ":" elsewhere.
std::string classpath_separator(const platform::HostSystem& os);

// "64" or "32": what an old-style natives classifier's ${arch} stands for.
std::string arch_bits(const platform::HostSystem& os);

// The key of the Java runtime index for this system ("linux", "mac-os-arm64", "windows-x64",
// ...), or nothing for a system the index has no name for.
std::optional<std::string> runtime_platform(const platform::HostSystem& os);

} // namespace corvane::gameinstall
