#include "platform/held_registry.h"

#include <map>
#include <mutex>

namespace corvane::platform::held_registry {

namespace {

struct Register {
    std::mutex mutex;
    std::map<std::filesystem::path, std::intptr_t> files;
    std::map<std::filesystem::path, std::intptr_t> folders;

    std::map<std::filesystem::path, std::intptr_t>& of(Kind kind) {
        return kind == Kind::file ? files : folders;
    }
};

Register& held() {
    static Register* instance = new Register; // outlives every static destructor
    return *instance;
}

} // namespace

void add(Kind kind, const std::filesystem::path& path, std::intptr_t handle) {
    Register& reg = held();
    const std::lock_guard lock(reg.mutex);
    reg.of(kind)[path] = handle;
}

bool remove(Kind kind, const std::filesystem::path& path) {
    Register& reg = held();
    const std::lock_guard lock(reg.mutex);
    return reg.of(kind).erase(path) > 0;
}

namespace {

// Calls `use` with the handle of `path` under the lock, and forgets `path` first when `forget`.
bool with_handle(Kind kind, const std::filesystem::path& path, bool forget,
                 const std::function<void(std::intptr_t handle)>& use) {
    Register& reg = held();
    const std::lock_guard lock(reg.mutex);
    const auto it = reg.of(kind).find(path);
    if (it == reg.of(kind).end())
        return false;
    const std::intptr_t handle = it->second;
    if (forget)
        reg.of(kind).erase(it);
    use(handle);
    return true;
}

} // namespace

bool use(Kind kind, const std::filesystem::path& path,
         const std::function<void(std::intptr_t handle)>& use) {
    return with_handle(kind, path, false, use);
}

bool take(Kind kind, const std::filesystem::path& path,
          const std::function<void(std::intptr_t handle)>& take) {
    return with_handle(kind, path, true, take);
}

void release_all(const std::function<void(std::intptr_t handle)>& let_go) {
    Register& reg = held();
    const std::lock_guard lock(reg.mutex);
    std::error_code ignored;
    // Files first: on Windows a folder goes only once nothing in it is open.
    for (const auto& [path, handle] : reg.files) {
        let_go(handle);
        std::filesystem::remove(path, ignored);
    }
    for (const auto& [path, handle] : reg.folders) {
        let_go(handle);
        std::filesystem::remove_all(path, ignored);
    }
    reg.files.clear();
    reg.folders.clear();
}

} // namespace corvane::platform::held_registry
