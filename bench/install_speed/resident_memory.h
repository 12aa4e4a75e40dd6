#pragma once

#include <fstream>
#include <string>

#include <sys/resource.h>

// A figure of /proc/self/status ("VmRSS:", "VmHWM:"), in MiB; 0 where there is none.
inline double status_mib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(field.size())) / 1024;
    return 0;
}

// The resident memory now (VmRSS), in MiB.
inline double resident_mib() {
    return status_mib("VmRSS:");
}

// The most resident memory the process has had (VmHWM), in MiB.
inline double peak_resident_mib() {
    return status_mib("VmHWM:");
}

// Processor seconds the process itself has used, user and system; its children (the JVMs of
// Forge's tools) not counted.
inline double processor_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
