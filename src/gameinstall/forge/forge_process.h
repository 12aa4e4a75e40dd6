#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/process.h"

namespace corvane::gameinstall {

// platform::run_captured for an installation's tools: a program that cannot be started is a
// GameInstallError that names it.
platform::CapturedRun run_captured(const std::vector<std::string>& command, std::size_t keep_bytes,
                                   std::chrono::milliseconds quiet_limit,
                                   const std::atomic<bool>* stop);

// The last `count` lines of `text` (valid UTF-8, line ends normalised to "\n").
std::string last_lines(const std::string& text, std::size_t count);

} // namespace corvane::gameinstall
