#pragma once
// What the link check and the stuck-link breaker need from the system's sockets: a look at a
// client library socket that never blocks, and ending it from another thread. One
// implementation per system (platform/posix, platform/win).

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
// Ends both directions, so a thread waiting on the socket sees the end of the stream at once.
void ShutdownBoth(Handle socket);

} // namespace SocketProbe
