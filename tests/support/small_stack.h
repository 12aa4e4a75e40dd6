#pragma once

#include <functional>

namespace corvane::testing {

// Stack size of a new thread on Windows, and so the least a worker of the launcher can count on.
inline constexpr std::size_t small_stack_bytes = 1024 * 1024;

// Runs `work` on a new thread with a stack of small_stack_bytes and waits for it; an exception
// thrown by `work` is thrown again here. A stack overflow ends the whole test program.
void run_on_small_stack(const std::function<void()>& work);

} // namespace corvane::testing
