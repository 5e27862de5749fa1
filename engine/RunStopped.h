#pragma once
// An import run ended early because the program was asked to stop (SIGTERM, SIGINT): the
// statement in flight finished and no new row, table or source was started.

#include <stdexcept>

class RunStopped : public std::runtime_error {
public:
    RunStopped() : std::runtime_error("The import was stopped before it was complete") {}
};
