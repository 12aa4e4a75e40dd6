#include "platform/open_files.h"

namespace corvane::platform {

// Files are opened as the system's own handles, of which a process may hold millions: nothing
// to raise.
std::size_t raise_open_file_limit(std::size_t most_wanted) {
    return most_wanted;
}

std::size_t open_file_limit() {
    return raise_open_file_limit();
}

} // namespace corvane::platform
