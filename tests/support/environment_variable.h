#pragma once

#include <cstdlib>
#include <string>

namespace corvane::testing {

// Sets an environment variable of this process, or removes it with an empty value (Windows
// knows no empty variable either).
inline void set_environment_variable(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
#else
    if (value.empty())
        unsetenv(name.c_str());
    else
        setenv(name.c_str(), value.c_str(), 1);
#endif
}

} // namespace corvane::testing
