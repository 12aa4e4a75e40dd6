#pragma once

// Linux only: a library of the system opened at the first call of one of its functions instead
// of with the program, so that loading it does not hold up the window's start. The on-demand
// files define the functions the launcher calls, each passing its call on to the library.
#include <dlfcn.h>

#include <string>

namespace corvane::platform {

class SystemLibrary {
public:
    // The library's own name, looked up in the system's library path only; kept open for the
    // process (its functions may be running on any thread).
    explicit SystemLibrary(const char* soname) : m_handle(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
        if (m_handle == nullptr) {
            const char* why = dlerror();
            m_failure = why != nullptr ? why : soname;
        }
    }
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

    // The library's own definition of the function, or nullptr when the library or the
    // function is missing.
    template <typename Function> Function* function(const char* name) const {
        return m_handle ? reinterpret_cast<Function*>(dlsym(m_handle, name)) : nullptr;
    }

    // Why the library could not be opened; empty when it is open.
    const std::string& failure() const { return m_failure; }

private:
    void* m_handle;
    std::string m_failure;
};

} // namespace corvane::platform

// The definitions stay inside the program: a library that the program also links (as the test
// programs link OpenSSL and libzip) keeps its own calls to its own functions.
#define CORVANE_ON_DEMAND_DEFINITION extern "C" __attribute__((visibility("hidden")))
