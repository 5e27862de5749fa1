#include "platform/db/SocketProbe.h"

#include <winsock2.h>

namespace SocketProbe {

State Look(Handle socket) {
    if (socket == kNone)
        return State::Closed; // the client library already gave up (a lost statement)
    const SOCKET s = static_cast<SOCKET>(socket);
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLRDNORM;
    const int r = ::WSAPoll(&p, 1, 0);
    if (r <= 0)
        return State::Quiet; // nothing, or cannot tell: the statement will report a dead link
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
        return State::Closed;
    // Readable: the peek below returns at once, so the socket's blocking mode, which belongs to
    // the client library (and cannot be read back on Windows), is never touched.
    char c;
    const int n = ::recv(s, &c, 1, MSG_PEEK);
    if (n == SOCKET_ERROR)
        return ::WSAGetLastError() == WSAEWOULDBLOCK ? State::Quiet : State::Closed;
    if (n == 0)
        return State::Closed; // the end of the stream
    return State::Bytes;
}

Ready Wait(Handle socket, bool read, bool write, bool /*except*/, int ms) {
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(socket);
    if (read)
        p.events |= POLLRDNORM;
    if (write)
        p.events |= POLLWRNORM;
    Ready ready;
    if (::WSAPoll(&p, 1, ms) <= 0)
        return ready;
    const bool broken = p.revents & (POLLERR | POLLHUP | POLLNVAL);
    ready.read = read && (broken || (p.revents & POLLRDNORM));
    ready.write = write && (broken || (p.revents & POLLWRNORM));
    return ready;
}

void ShutdownBoth(Handle socket) {
    if (socket != kNone)
        ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

} // namespace SocketProbe
