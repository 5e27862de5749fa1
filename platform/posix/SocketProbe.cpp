#include "platform/SocketProbe.h"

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

void ShutdownBoth(Handle socket) {
    if (socket >= 0)
        ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

} // namespace SocketProbe
