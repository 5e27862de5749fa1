#include "platform/db/SocketProbe.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace SocketProbe {

State Look(Handle socket) {
    if (socket < 0)
        return State::Closed; // the client library already gave up (a lost statement)
    const int fd = static_cast<int>(socket);
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 0);
    if (r <= 0)
        return State::Quiet; // nothing, or cannot tell: the statement will report a dead link
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
        return State::Closed;
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return State::Quiet;
    if (n <= 0)
        return State::Closed; // the end of the stream, or an error on it
    return State::Bytes;
}

Ready Wait(Handle socket, bool read, bool write, bool except, int ms) {
    pollfd p{static_cast<int>(socket), 0, 0};
    if (read)
        p.events |= POLLIN;
    if (write)
        p.events |= POLLOUT;
    if (except)
        p.events |= POLLPRI;
    Ready ready;
    if (::poll(&p, 1, ms) <= 0)
        return ready;
    const bool broken = p.revents & (POLLERR | POLLHUP | POLLNVAL);
    ready.read = read && (broken || (p.revents & POLLIN));
    ready.write = write && (broken || (p.revents & POLLOUT));
    ready.except = except && (p.revents & POLLPRI);
    return ready;
}

void ShutdownBoth(Handle socket) {
    if (socket >= 0)
        ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

} // namespace SocketProbe
