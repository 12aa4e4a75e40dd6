#pragma once

namespace corvane::platform {

// Hands the heap's free pages back to the system. An installation frees tens of megabytes
// (received batches, parsed indexes) that the C library otherwise keeps for later, so the
// launcher would sit beside the game holding them.
void release_free_memory() noexcept;

} // namespace corvane::platform
