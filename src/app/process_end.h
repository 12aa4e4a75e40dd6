#pragma once

namespace corvane::app {

// Ends the process at once with `exit_code` once the event loop has returned: workers may still
// be running or waiting for a dispatch, and none of them may hold the process open or run into
// objects that are being destroyed. Standard output is flushed first.
[[noreturn]] void end_process(int exit_code);

} // namespace corvane::app
