#pragma once
// Where a front end without a window writes: its log lines and its errors.

#include <cstdio>
#include <string>

namespace FrontEnds {

struct Output {
    std::FILE* out = stdout; // log lines, UTF-8, one per line, as they happen
    std::FILE* err = stderr; // errors, as the error box would show them
    bool journal = false;    // stderr is the systemd journal: mark error lines as errors
    // Also told each error (the Windows event log under the service manager); may be null.
    void (*errorEvent)(const std::string& text) = nullptr;
};

} // namespace FrontEnds
