#pragma once

#include <fstream>
#include <string>

// VmRSS of /proc/self/status, in MiB; 0 where there is none.
inline double resident_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    return 0;
}
