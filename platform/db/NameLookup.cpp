/*
 * Bounds the wait for a host name lookup while getaddrinfo itself blocks on a detached thread.
 * Wait first tries the host as a numeric address, then joins or starts a lookup in the shared
 * registry and sleeps until it is done, stopped or late. The registry's mutex guards the map and
 * the fields of each Pending; the thread takes it only after getaddrinfo has returned.
 */
#include "platform/db/NameLookup.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace NameLookup {

namespace {

// Held by shared_ptr, so the result stays readable after its map entry is erased, and the thread
// can still write it when all waiters have left.
struct Pending {
    bool done = false;
    int code = 0;
};

// Lookups in flight by name and port, with what they found once done. Never destroyed: a lookup
// thread may outlive main, and must find its lock and its map still there.
struct Registry {
    std::mutex lock;
    // Shared by all names, so a wake-up may concern another lookup and each waiter checks its own
    // Pending again.
    std::condition_variable done;
    std::map<std::string, std::shared_ptr<Pending>> running;
};
Registry& registry() {
    static Registry* const r = new Registry;
    return *r;
}

// Only the return code is used; the addresses are freed at once.
int lookUp(const std::string& host, const std::string& service, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (found)
        ::freeaddrinfo(found);
    return rc;
}

} // namespace

Result Wait(const std::string& host, unsigned port, std::chrono::steady_clock::time_point deadline,
            const std::function<bool()>& stopped) {
    const std::string service = std::to_string(port);
    // An address needs no name server: answered here at once.
    if (lookUp(host, service, AI_NUMERICHOST) == 0)
        return {};
    Registry& r = registry();
    const std::string key = host + '\n' + service;
    std::unique_lock<std::mutex> lock(r.lock);
    // operator[] inserts a null pointer for a new key, so null means that no lookup is in flight.
    std::shared_ptr<Pending> pending = r.running[key];
    if (!pending) {
        pending = std::make_shared<Pending>();
        r.running[key] = pending;
        // The strings are captured by copy because Wait may return before the thread ends.
        std::thread([&r, key, host, service, pending] {
            const int rc = lookUp(host, service, 0);
            const std::lock_guard<std::mutex> done(r.lock);
            pending->code = rc;
            pending->done = true;
            // Finished results are not cached: the next Wait for this key starts a new lookup.
            r.running.erase(key);
            r.done.notify_all();
        }).detach();
    }
    for (;;) {
        // Tested first, so a result that is already there wins over a stop request or a passed
        // deadline.
        if (pending->done)
            return pending->code == 0 ? Result{} : Result{Outcome::Unknown, pending->code};
        // stopped runs with the registry locked, so it must not call Wait itself.
        if (stopped())
            return {Outcome::Stopped, 0};
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return {Outcome::TimedOut, 0};
        r.done.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
    }
}

} // namespace NameLookup
