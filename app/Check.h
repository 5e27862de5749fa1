#pragma once
// importador --check: everything a run needs, checked without changing anything, each problem
// written as one line that says what is wrong and how to mend it.

#include <cstdio>

class Config;

namespace Check {

// Writes the problems (or that there are none) to `out`. Returns 0 when a run could start,
// 2 for a problem of the configuration (then nothing is contacted), 1 for any other.
int Run(const Config& config, std::FILE* out);

} // namespace Check
