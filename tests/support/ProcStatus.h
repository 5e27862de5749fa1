#pragma once
// Reads a memory figure of this process from /proc/self/status, in kB ("VmRSS", "VmHWM").

#include <cstdlib>
#include <fstream>
#include <string>

inline long ProcStatusKb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = field + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return 0;
}
