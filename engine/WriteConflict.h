#pragma once
// Another writer's lock stood in the way (a deadlock, a lock wait that timed out, a cluster's
// certification failure): the server undid the statement, so it can be sent again as it was.

#include "platform/DatabaseError.h"

#include <chrono>
#include <thread>

namespace WriteConflict {

inline constexpr int kAttempts = 20;

inline bool Is(const DatabaseError& e) {
    return e.WhatCause() == DatabaseError::Cause::Server && (e.Code() == 1213 || e.Code() == 1205);
}

// Lets the other writer finish before the next attempt; longer each time.
inline void Pause(int attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * (attempt + 1)));
}

} // namespace WriteConflict
