#include "platform/TmySQLDatabase.h"

#include "platform/DatabaseError.h"
#include "platform/LinkUser.h"

#include <mariadb/errmsg.h>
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

const char* const TmySQLDatabase::kMethodsWithoutPassword = "mysql_native_password,client_ed25519";
const char* const TmySQLDatabase::kMethodsOverVerifiedTls =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password,"
    "mysql_clear_password,dialog";

const char* TmySQLDatabase::AllowedMethods() const {
    return Tls.mode == TlsMode::Verify ? kMethodsOverVerifiedTls : kMethodsWithoutPassword;
}

std::string TmySQLDatabase::Cipher() const {
    const char* c = mysql_ ? mysql_get_ssl_cipher(mysql_.get()) : nullptr;
    return c ? c : "";
}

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
    // No server, and nobody between, may have the password sent as it is over a link that is
    // not verified TLS: a method asking for that is refused before anything is sent.
    mysql_optionsv(m.get(), MARIADB_OPT_RESTRICTED_AUTH, AllowedMethods());
    if (Tls.mode != TlsMode::Off) {
        auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
        mysql_ssl_set(m.get(), orNull(Tls.key), orNull(Tls.cert), orNull(Tls.ca), nullptr, nullptr);
        const my_bool on = 1;
        if (Tls.mode != TlsMode::Preferred)
            mysql_optionsv(m.get(), MYSQL_OPT_SSL_ENFORCE, &on);
        if (Tls.mode == TlsMode::Verify)
            mysql_optionsv(m.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    }

    const std::string host = host_.empty() ? "localhost" : host_;
    if (!mysql_real_connect(m.get(), host.c_str(), UserName.c_str(), password.c_str(),
                            DatabaseName.empty() ? nullptr : DatabaseName.c_str(), Port, nullptr,
                            CLIENT_FOUND_ROWS)) {
        const unsigned code = mysql_errno(m.get());
        if (code == CR_PLUGIN_NOT_ALLOWED)
            throw DatabaseError(std::string(mysql_error(m.get())) +
                                ": the server asked for an authentication method that would send "
                                "the password unprotected, and none was sent (accepted here: " +
                                AllowedMethods() + ")");
        if (isClientError(code))
            throw DatabaseError(mysql_error(m.get()));
        throw DatabaseError::fromServer(code, mysql_error(m.get()));
    }
    // The client library connects in the clear to a server that offers no TLS unless it also
    // verifies certificates: refuse the link here then.
    if (Tls.mode == TlsMode::Required && !mysql_get_ssl_cipher(m.get()))
        throw DatabaseError(name_ + ": TLS is required, but the server at " + host +
                            " does not offer it");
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

TmySQLDatabase::LinkState TmySQLDatabase::linkState() const {
    const my_socket fd = mysql_get_socket(mysql_.get());
    if (fd < 0)
        return LinkState::Closed; // the client library already gave up (a lost statement)
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 0);
    if (r == 0)
        return LinkState::Quiet;
    if (r < 0)
        return LinkState::Quiet; // cannot tell; the statement itself will report a dead link
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
        return LinkState::Closed;
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return LinkState::Quiet;
    if (n == 0)
        return LinkState::Closed; // the end of the stream
    // Bytes while idle: in the clear, the server's parting error packet (a timeout or a KILL).
    // Under TLS they cannot be told apart from session tickets (TLS 1.3 sends them after the
    // handshake) without decrypting them.
    return mysql_get_ssl_cipher(mysql_.get()) ? LinkState::Pending : LinkState::Closed;
}

MYSQL* TmySQLDatabase::Link() {
    if (mysql_) {
        LinkState state = linkState();
        // TLS bytes waiting: one ping lets the TLS layer take in what arrived and tells
        // whether the link still answers. Tickets come once per link, so this is rare.
        if (state == LinkState::Pending)
            state = mysql_ping(mysql_.get()) == 0 ? LinkState::Quiet : LinkState::Closed;
        if (state == LinkState::Closed) {
            Close();
            ++reconnects_;
        }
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
