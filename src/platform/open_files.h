#pragma once

#include <cstddef>

namespace corvane::platform {

// How many files and sockets this process may hold open at once, after the system's soft
// limit has been raised as far as it lets (once, at the first call). A parallel download holds
// a partial file per transfer, and macOS starts a program from the desktop at 256.
std::size_t open_file_limit();

// The raise itself, done again: raises the soft limit towards the hard one (at most
// `most_wanted`) and gives the limit that holds afterwards.
std::size_t raise_open_file_limit(std::size_t most_wanted = 8192);

} // namespace corvane::platform
