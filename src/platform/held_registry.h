#pragma once

// The register of what this process holds, shared by each system's held_file file.
#include <cstdint>
#include <filesystem>
#include <functional>

namespace corvane::platform::held_registry {

enum class Kind { file, folder };

void add(Kind kind, const std::filesystem::path& path, std::intptr_t handle);

// Forgets `path`; false when it was not registered (release_all let go of it first).
bool remove(Kind kind, const std::filesystem::path& path);

// Calls `use` with the handle of `path` under the register's lock, so that release_all cannot
// close it meanwhile; false (and no call) when `path` is no longer registered.
bool use(Kind kind, const std::filesystem::path& path,
         const std::function<void(std::intptr_t handle)>& use);

// Like use(), and forgets `path` before unlocking.
bool take(Kind kind, const std::filesystem::path& path,
          const std::function<void(std::intptr_t handle)>& take);

// Lets go of every handle through `let_go`, then removes every file and then every folder (with
// everything in it), and forgets them all.
void release_all(const std::function<void(std::intptr_t handle)>& let_go);

} // namespace corvane::platform::held_registry
