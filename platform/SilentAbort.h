#pragma once
// An error that ends what is being done without showing the operator anything.

#include <stdexcept>

class SilentAbort : public std::runtime_error {
public:
    SilentAbort() : std::runtime_error("Operation aborted") {}
};
