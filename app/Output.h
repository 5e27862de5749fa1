#pragma once
// Where a front end without a window writes: its log lines and its errors.

#include <cstdio>

namespace FrontEnds {

struct Output {
    std::FILE* out = stdout; // log lines, UTF-8, one per line, as they happen
    std::FILE* err = stderr; // errors, as the error box would show them
    bool journal = false;    // stderr is the systemd journal: mark error lines as errors
};

} // namespace FrontEnds
