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

bool use(Kind kind, const std::filesystem::path& path,
         const std::function<void(std::intptr_t handle)>& use) {
    Register& reg = held();
    const std::lock_guard lock(reg.mutex);
    const auto it = reg.of(kind).find(path);
    if (it == reg.of(kind).end())
        return false;
    use(it->second);
    return true;
}

bool take(Kind kind, const std::filesystem::path& path,
          const std::function<void(std::intptr_t handle)>& take) {
    Register& reg = held();
    const std::lock_guard lock(reg.mutex);
    const auto it = reg.of(kind).find(path);
    if (it == reg.of(kind).end())
        return false;
    const std::intptr_t handle = it->second;
    reg.of(kind).erase(it);
    take(handle);
    return true;
}

void release_all(const std::function<void(Kind kind, const std::filesystem::path& path,
                                          std::intptr_t)>& release) {
    Register& reg = held();
    const std::lock_guard lock(reg.mutex);
    // Files first: on Windows a folder goes only once nothing in it is open.
    for (const auto& [path, handle] : reg.files)
        release(Kind::file, path, handle);
    for (const auto& [path, handle] : reg.folders)
        release(Kind::folder, path, handle);
    reg.files.clear();
    reg.folders.clear();
}

} // namespace corvane::platform::held_registry
