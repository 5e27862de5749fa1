#pragma once
// The link broke, or gave no answer in time and was given up: whether the statement in flight
// was done on the server is unknown. The caller connects again and finds out before going on.

#include "platform/db/DatabaseError.h"

class LinkLost final : public DatabaseError {
public:
    LinkLost(const std::string& message, unsigned code, bool timedOut = false)
        : DatabaseError(message, code), timedOut_(timedOut) {}

    // Given up for silence rather than closed.
    bool TimedOut() const { return timedOut_; }

private:
    bool timedOut_;
};
