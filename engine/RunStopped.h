#pragma once
// An import run ended early because the program was asked to stop (SIGTERM, SIGINT): the
// statement in flight finished and no new row, table or source was started.

#include "platform/Failure.h"

class RunStopped final : public Failure {
public:
    RunStopped() : Failure("The import was stopped before it was complete") {}
};
