#include "platform/memory.h"

// Any C library header: it says which C library this is (__GLIBC__).
#include <cstdlib>

#if defined(__APPLE__)
#include <malloc/malloc.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane::platform {

void release_free_memory() noexcept {
#if defined(__APPLE__)
    // Every zone, as much as it can give.
    malloc_zone_pressure_relief(nullptr, 0);
#elif defined(__GLIBC__)
    // Every arena, the worker threads' included, not only the top of the main one.
    malloc_trim(0);
#endif
    // Other C libraries (musl) have no call for it and keep what they keep.
}

} // namespace corvane::platform
