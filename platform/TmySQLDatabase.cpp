#include "platform/TmySQLDatabase.h"

#include "platform/DatabaseError.h"
#include "platform/LinkUser.h"

#include <mariadb/mysql.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Connector/C's own errors (no server reached, a lost link) are numbered 2000-2999 and
// 5000-5999; every other number is the server's.
bool isClientError(unsigned code) {
    return (code >= 2000 && code < 3000) || (code >= 5000 && code < 6000);
}

} // namespace

void TmySQLDatabase::LinkCloser::operator()(MYSQL* m) const {
    mysql_close(m);
}

TmySQLDatabase::TmySQLDatabase(std::string name) : name_(std::move(name)) {
}

TmySQLDatabase::~TmySQLDatabase() {
    Close();
}

void TmySQLDatabase::SetHost(const std::string& host) {
    if (host == host_)
        return;
    if (Connected())
        throw DatabaseError(name_ + ": Cannot perform this operation on an open database");
    host_ = host;
}

void TmySQLDatabase::Open() {
    if (Connected())
        return;
    // Read the password first: a configuration error must not leave a half-made handle.
    const std::string password = password_ ? password_() : std::string();

    std::unique_ptr<MYSQL, LinkCloser> m(mysql_init(nullptr));
    if (!m)
        throw DatabaseError("Out of memory creating a MySQL connection");
    // libmariadb would take the Unix socket for "localhost" or an empty host; the server is
    // reached over TCP in every case.
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
    const unsigned timeout = ConnectionTimeout;
    mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (Compress)
        mysql_optionsv(m.get(), MYSQL_OPT_COMPRESS, nullptr);
    mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // No automatic reconnect: a statement must never be sent twice.
    const my_bool off = 0;
    mysql_optionsv(m.get(), MYSQL_OPT_RECONNECT, &off);

    const std::string host = host_.empty() ? "localhost" : host_;
    if (!mysql_real_connect(m.get(), host.c_str(), UserName.c_str(), password.c_str(),
                            DatabaseName.empty() ? nullptr : DatabaseName.c_str(), Port, nullptr,
                            CLIENT_FOUND_ROWS)) {
        const unsigned code = mysql_errno(m.get());
        if (isClientError(code))
            throw DatabaseError(mysql_error(m.get()));
        throw DatabaseError::fromServer(code, mysql_error(m.get()));
    }
    mysql_ = std::move(m);
    ++generation_;
}

void TmySQLDatabase::Close() {
    if (!mysql_)
        return;
    // Results and prepared statements belong to the link; release them before it goes.
    for (LinkUser* u : users_)
        u->LinkClosing();
    mysql_.reset();
}

bool TmySQLDatabase::linkClosedByServer() const {
    const my_socket fd = mysql_get_socket(mysql_.get());
    if (fd < 0)
        return true; // the client library already gave up on the link (a lost statement)
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 0);
    if (r == 0)
        return false;
    if (r < 0)
        return false; // cannot tell; the statement itself will report a dead link
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
        return true;
    // Readable while idle: either the end of the stream or the server's parting error packet
    // (a timeout or a KILL). Either way the link is finished.
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return false;
    return true;
}

MYSQL* TmySQLDatabase::Link() {
    if (mysql_ && linkClosedByServer()) {
        Close();
        ++reconnects_;
    }
    if (!mysql_)
        Open();
    return mysql_.get();
}

void TmySQLDatabase::Attach(LinkUser* user) {
    users_.push_back(user);
}

void TmySQLDatabase::Detach(LinkUser* user) {
    users_.erase(std::remove(users_.begin(), users_.end(), user), users_.end());
}
