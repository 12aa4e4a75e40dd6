#include "platform/memory.h"

#include <malloc.h>

namespace corvane::platform {

void release_free_memory() noexcept {
    // The C runtime's heap: free blocks coalesced and decommitted.
    _heapmin();
}

} // namespace corvane::platform
