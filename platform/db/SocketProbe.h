#pragma once
// What the link check and the stuck-link breaker need from the system's sockets: a look at a
// client library socket that never blocks, and ending it from another thread. One
// implementation per system (platform/db/posix, platform/db/win).

#include <cstdint>

namespace SocketProbe {

// A socket as the client library numbers it (a descriptor, or a Winsock SOCKET), widened so
// that both fit; kNone is -1 on both (INVALID_SOCKET is all ones).
using Handle = std::intptr_t;
inline constexpr Handle kNone = -1;

enum class State {
    Quiet,  // nothing waiting, or nothing can be told without blocking
    Closed, // the peer ended the stream, or the socket is in error or gone
    Bytes,  // bytes are waiting to be read
};

// Looks without blocking and without taking any byte.
State Look(Handle socket);
// What a wait found the socket ready for.
struct Ready {
    bool read = false;
    bool write = false;
    bool except = false; // urgent data (never reported on Windows, whose poll has no such event)
};
// Waits at most `ms` for the socket to be ready for what is asked (a connect in steps); nothing
// is ready after a timeout. A socket in error or closed counts as ready for what is asked.
Ready Wait(Handle socket, bool read, bool write, bool except, int ms);

// Ends both directions, so a thread waiting on the socket sees the end of the stream at once.
void ShutdownBoth(Handle socket);

} // namespace SocketProbe
