#pragma once
// A server's host name looked up on a thread of its own, so that a connect can stop waiting for
// a name server that does not answer: the lookup itself cannot be cancelled. A lookup still
// running when its waiter gave up is joined by the next wait for the same name, so lookups that
// hang never pile up beyond one per name.

#include <chrono>
#include <functional>
#include <string>

namespace NameLookup {

enum class Outcome {
    Found,    // the name has an address (or is one)
    Unknown,  // the name server said there is none, or the lookup failed: `code` says why
    TimedOut, // no answer by the deadline
    Stopped,  // `stopped` said so first
};
struct Result {
    Outcome outcome = Outcome::Found;
    int code = 0; // getaddrinfo's error, for Unknown
};

// Looks `host` up for a TCP connect to `port`, waiting until `deadline` at the most and asking
// `stopped` every 100 ms.
Result Wait(const std::string& host, unsigned port, std::chrono::steady_clock::time_point deadline,
            const std::function<bool()>& stopped);

} // namespace NameLookup
