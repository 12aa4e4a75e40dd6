/*
 * Reads the process's descriptor limit, lifts the soft value where it is too low, and caches the
 * first outcome for later callers.
 */
#include "platform/open_files.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>

namespace corvane::platform {

std::size_t raise_open_file_limit(std::size_t most_wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 256;
    rlim_t wanted = std::min<rlim_t>(limit.rlim_max, most_wanted);
#ifdef OPEN_MAX
    // macOS refuses a soft limit above OPEN_MAX, whatever the hard limit says.
    wanted = std::min<rlim_t>(wanted, OPEN_MAX);
#endif
    if (limit.rlim_cur == RLIM_INFINITY)
        return most_wanted;
    // Only ever raises: soft 1024 with hard 4096 becomes 4096, while soft 10000 stays. If
    // setrlimit fails, `limit` still holds the old value.
    if (limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t open_file_limit() {
    // A later direct raise does not change this stored value.
    static const std::size_t limit = raise_open_file_limit();
    return limit;
}

} // namespace corvane::platform
