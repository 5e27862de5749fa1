#include "platform/db/TmySQLDatabase.h"

#include "platform/ConfigError.h"
#include "platform/db/CachingSha2Login.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/LinkUser.h"
#include "platform/db/NameLookup.h"
#include "platform/db/RaiseDatabaseError.h"
#include "platform/db/SocketProbe.h"
#include "platform/db/TmySQLQuery.h"
#include "platform/text/HostList.h"

#include <mariadb/errmsg.h>
#include <mariadb/mysql.h>

#include <algorithm>
#include <chrono>
#include <cstring>

const char* const TmySQLDatabase::kMethodsWithoutPassword = "mysql_native_password,client_ed25519";
const char* const TmySQLDatabase::kMethodsWithProofs =
    "mysql_native_password,client_ed25519,caching_sha2_password";
const char* const TmySQLDatabase::kMethodsOverVerifiedTls =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password,"
    "mysql_clear_password,dialog";

const char* TmySQLDatabase::AllowedMethods() const {
    if (Tls.mode == TlsMode::Verify)
        return kMethodsOverVerifiedTls;
    // Our own caching_sha2_password sends a proof, and the password only over verified TLS.
    return CachingSha2Login::Registered() ? kMethodsWithProofs : kMethodsWithoutPassword;
}

std::string TmySQLDatabase::Cipher() const {
    const char* c = mysql_ ? mysql_get_ssl_cipher(mysql_.get()) : nullptr;
    return c ? c : "";
}

void TmySQLDatabase::LinkCloser::operator()(MYSQL* m) const {
    mysql_close(m);
}

TmySQLDatabase::TmySQLDatabase(std::string name) : name_(std::move(name)), cluster_(name_) {
}

TmySQLDatabase::~TmySQLDatabase() {
    Close();
}

void TmySQLDatabase::SetHost(const std::string& host) {
    if (host == host_)
        return;
    if (Connected())
        throw DatabaseError(name_ + ": Cannot perform this operation on an open database");
    // Checked here, where every host comes in: the client library never sees what is not one.
    if (const std::string why = HostList::Problem(host); !why.empty())
        throw ConfigError(name_ + ": " + why);
    host_ = host;
}

std::vector<std::string> TmySQLDatabase::Hosts() const {
    if (host_.empty())
        return {""}; // never set: this machine
    return HostList::Split(host_);
}

std::unique_ptr<MYSQL, TmySQLDatabase::LinkCloser>
TmySQLDatabase::connectTo(const std::string& hostName, const std::string& password,
                          unsigned timeout) {
    using Clock = std::chrono::steady_clock;
    // The host's whole share: the name's lookup, the TCP connect, the TLS handshake, the login.
    const unsigned share = timeout;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(share);
    std::unique_ptr<MYSQL, LinkCloser> m(mysql_init(nullptr));
    if (!m)
        throw DatabaseError("Out of memory creating a MySQL connection");
    const std::string host = hostName.empty() ? "localhost" : hostName;
    // A name server that does not answer would hold the client library's own lookup (which
    // nothing can cancel) for half a minute: it is asked first on a thread of its own, and the
    // connect stops waiting for it at a stop or at the host's deadline. The client library
    // still connects by the name, so the certificate is checked against it.
    switch (const NameLookup::Result found =
                NameLookup::Wait(host, Port, deadline, [this] { return connectAbandoned_.load(); });
            found.outcome) {
    case NameLookup::Outcome::Found:
        break;
    case NameLookup::Outcome::Stopped:
        throw LinkLost(name_ + ": the connect to " + host + " was abandoned", CR_SERVER_LOST);
    case NameLookup::Outcome::Unknown:
        throw DatabaseError("Unknown server host '" + host + "' (" + std::to_string(found.code) +
                                ")",
                            CR_UNKNOWN_HOST);
    case NameLookup::Outcome::TimedOut:
        throw DatabaseError("Unknown server host '" + host +
                                "' (no answer from the name server "
                                "within " +
                                std::to_string(timeout) + " s)",
                            CR_UNKNOWN_HOST);
    }
    // What the lookup left of the share, in whole seconds, is the client library's own bound.
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count();
    timeout = static_cast<unsigned>(std::max<long long>(left, 1));
    // libmariadb would take the Unix socket for "localhost" or an empty host; the server is
    // reached over TCP in every case.
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // A server that stops answering in the middle of a statement must not hold the run for
    // ever: the client gives the link up after this long without a byte.
    if (ReadTimeout)
        mysql_optionsv(m.get(), MYSQL_OPT_READ_TIMEOUT, &ReadTimeout);
    if (WriteTimeout)
        mysql_optionsv(m.get(), MYSQL_OPT_WRITE_TIMEOUT, &WriteTimeout);
    if (Compress)
        mysql_optionsv(m.get(), MYSQL_OPT_COMPRESS, nullptr);
    mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // No automatic reconnect: a statement must never be sent twice.
    const my_bool off = 0;
    mysql_optionsv(m.get(), MYSQL_OPT_RECONNECT, &off);
    // No server, and nobody between, may have the password sent as it is over a link that is
    // not verified TLS: a method asking for that is refused before anything is sent.
    mysql_optionsv(m.get(), MARIADB_OPT_RESTRICTED_AUTH, AllowedMethods());
    // A MySQL 8 server names caching_sha2_password in its greeting whatever the account's own
    // method; where that one is not accepted, begin with a method that is, and the server
    // switches to the account's.
    if (!std::strstr(AllowedMethods(), "caching_sha2_password"))
        mysql_optionsv(m.get(), MYSQL_DEFAULT_AUTH, "mysql_native_password");
    // Every mode sets both switches, so no client library version's defaults (3.4 turns TLS
    // and certificate checks on by itself) change what a mode means.
    const my_bool useTls = Tls.mode != TlsMode::Off;
    const my_bool verify = Tls.mode == TlsMode::Verify;
    if (useTls) {
        auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
        mysql_ssl_set(m.get(), orNull(Tls.key), orNull(Tls.cert), orNull(Tls.ca), nullptr, nullptr);
    }
    mysql_optionsv(m.get(), MYSQL_OPT_SSL_ENFORCE, &useTls);
    // Each node is checked against its own name: the one it is reached by.
    mysql_optionsv(m.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);

    // The connect goes step by step (the client library's non-blocking calls; the link's
    // statements stay blocking), waiting here in short slices, so that Abandon ends a connect
    // to a server that never greets as it ends a statement, not after the whole timeout.
    std::size_t stack = 256 * 1024; // the connect's own stack, TLS handshake included
    mysql_optionsv(m.get(), MYSQL_OPT_NONBLOCK, &stack);
    MYSQL* connected = nullptr;
    // The client library reads the TLS handshake blocking, inside one step: Abandon reaches the
    // connect's socket too, so a stop ends a handshake as it ends a wait between steps.
    struct ConnectSocket {
        TmySQLDatabase& db;
        void Set(MYSQL* m) {
            const std::lock_guard<std::mutex> lock(db.socketLock_);
            db.connectSocket_ = static_cast<SocketProbe::Handle>(mysql_get_socket(m));
        }
        ~ConnectSocket() {
            const std::lock_guard<std::mutex> lock(db.socketLock_);
            db.connectSocket_ = SocketProbe::kNone;
        }
    } connectSocket{*this};
    int wait = mysql_real_connect_start(
        &connected, m.get(), host.c_str(), UserName.c_str(), password.c_str(),
        DatabaseName.empty() ? nullptr : DatabaseName.c_str(), Port, nullptr, CLIENT_FOUND_ROWS);
    bool silent = false; // the deadline passed in a wait the client library does not bound
    while (wait != 0) {
        connectSocket.Set(m.get());
        const int events = awaitConnect(m.get(), wait, deadline);
        // Over TLS the login's answer is awaited with no timeout, and the client library takes
        // a timeout there as a cue to read again: the socket is ended, so the read ends.
        if (events == MYSQL_WAIT_TIMEOUT && !(wait & MYSQL_WAIT_TIMEOUT) &&
            !connectAbandoned_.load()) {
            silent = true;
            SocketProbe::ShutdownBoth(static_cast<SocketProbe::Handle>(mysql_get_socket(m.get())));
        }
        wait = mysql_real_connect_cont(&connected, m.get(), events);
    }
    if (!connected) {
        if (connectAbandoned_.load())
            throw LinkLost(name_ + ": the connect to " + host + " was abandoned", CR_SERVER_LOST);
        if (silent)
            throw DatabaseError(name_ + ": the server at " + host +
                                    " stopped answering during the login (no answer within " +
                                    std::to_string(share) + " s)",
                                CR_SERVER_LOST);
        const unsigned code = mysql_errno(m.get());
        // The client library's text names the method from a buffer it has reused by then.
        if (code == CR_PLUGIN_NOT_ALLOWED)
            throw DatabaseError(name_ + ": the server at " + host +
                                    " asked for an authentication method that would send the "
                                    "password unprotected, and none was sent (accepted here: " +
                                    AllowedMethods() +
                                    (Tls.mode == TlsMode::Verify
                                         ? std::string(")")
                                         : std::string("; the others only with tls=verify)")),
                                code);
        if (DatabaseError::ClientCode(code))
            throw DatabaseError(mysql_error(m.get()), code);
        RaiseDatabaseError(code, mysql_error(m.get()));
    }
    // The client library connects in the clear to a server that offers no TLS unless it also
    // verifies certificates: refuse the link here then.
    if (Tls.mode == TlsMode::Required && !mysql_get_ssl_cipher(m.get()))
        throw DatabaseError(name_ + ": TLS is required, but the server at " + host +
                            " does not offer it");
    return m;
}

int TmySQLDatabase::awaitConnect(MYSQL* m, int wait,
                                 std::chrono::steady_clock::time_point deadline) const {
    const SocketProbe::Handle socket = static_cast<SocketProbe::Handle>(mysql_get_socket(m));
    using Clock = std::chrono::steady_clock;
    // Over TLS the client library waits for the login's answer without a timeout of its own:
    // the host's deadline bounds every wait.
    const auto until =
        (wait & MYSQL_WAIT_TIMEOUT)
            ? std::min(deadline,
                       Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m)))
            : deadline;
    for (;;) {
        // Told as a timeout, the client library ends the connect with an error at once.
        if (connectAbandoned_.load())
            return MYSQL_WAIT_TIMEOUT;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return MYSQL_WAIT_TIMEOUT;
        const SocketProbe::Ready ready = SocketProbe::Wait(
            socket, wait & MYSQL_WAIT_READ, wait & MYSQL_WAIT_WRITE, wait & MYSQL_WAIT_EXCEPT,
            static_cast<int>(std::min<long long>(left, 100)));
        const int events = (ready.read ? MYSQL_WAIT_READ : 0) |
                           (ready.write ? MYSQL_WAIT_WRITE : 0) |
                           (ready.except ? MYSQL_WAIT_EXCEPT : 0);
        if (events)
            return events;
    }
}

void TmySQLDatabase::Open() {
    if (Connected())
        return;
    // In flight for LinkBreaker from here: a stop ends the connect as it ends a statement.
    connectAbandoned_.store(false);
    connecting_.store(true);
    struct Connecting {
        std::atomic<bool>& flag;
        ~Connecting() { flag.store(false); }
    } connecting{connecting_};
    // Read the password first: a configuration error must not leave a half-made handle.
    const std::string password = password_ ? password_() : std::string();
    cluster_.Connect(
        Hosts(), host_, ConnectionTimeout, HostConnectTimeout,
        [&](const std::string& h, unsigned timeout) {
            onCluster_ = false;
            setLink(connectTo(h, password, timeout), h);
            try {
                // A node that cannot serve counts as a failed host: its link goes.
                onCluster_ = cluster_.CheckNode(
                    [this](const std::string& sql, bool rows) { return ask(sql, rows); }, h);
            } catch (...) {
                Close();
                throw;
            }
        },
        [this] { return connectAbandoned_.load(); });
}

std::vector<std::pair<std::string, std::string>> TmySQLDatabase::ask(const std::string& sql,
                                                                     bool rows) {
    TmySQLQuery q(name_, *this);
    q.SetText(sql);
    std::vector<std::pair<std::string, std::string>> out;
    if (!rows) {
        q.ExecSQL();
        return out;
    }
    for (q.Open(); !q.Eof(); q.Next())
        out.emplace_back(q.FieldText(0u), q.FieldText(1u));
    return out;
}

void TmySQLDatabase::setLink(std::unique_ptr<MYSQL, LinkCloser> m, const std::string& host) {
    {
        const std::lock_guard<std::mutex> lock(socketLock_);
        socket_ = static_cast<SocketProbe::Handle>(mysql_get_socket(m.get()));
    }
    server_ = ServerTraits::Of(m.get());
    mysql_ = std::move(m);
    connectedHost_ = host;
    ++generation_;
}

void TmySQLDatabase::Close() {
    if (!mysql_)
        return;
    // Results and prepared statements belong to the link; release them before it goes.
    for (LinkUser* u : users_)
        u->LinkClosing();
    {
        // The socket's number may be reused once closed: Abandon must not reach it after this.
        const std::lock_guard<std::mutex> lock(socketLock_);
        socket_ = SocketProbe::kNone;
    }
    mysql_.reset();
}

TmySQLDatabase::Busy::Busy(TmySQLDatabase& db)
    : db_(db), started_(std::chrono::steady_clock::now()) {
    db_.inStatement_.store(true);
}

void TmySQLDatabase::rethrowLost(const LinkLost& e,
                                 std::chrono::steady_clock::time_point started) const {
    // The client library says only that the link was lost; a link given up for silence is
    // told apart by how long the statement waited.
    const unsigned limit = std::max(ReadTimeout, WriteTimeout);
    if (!e.TimedOut() && limit > 0 &&
        std::chrono::steady_clock::now() - started >= std::chrono::seconds(limit) * 9 / 10) {
        LinkLost silent(std::string(e.what()) + " (no answer from " + connectedHost_ + " within " +
                            std::to_string(limit) + " s)",
                        e.Code(), true);
        silent.SetStatement(e.Statement());
        throw silent;
    }
    throw;
}

void TmySQLDatabase::Abandon() {
    if (connecting_.load())
        connectAbandoned_.store(true);
    const std::lock_guard<std::mutex> lock(socketLock_);
    // Both ways: the statement waiting for an answer sees the end of the stream at once, and so
    // does a TLS handshake read inside a connect's step.
    SocketProbe::ShutdownBoth(socket_);
    if (connectAbandoned_.load())
        SocketProbe::ShutdownBoth(connectSocket_);
}

TmySQLDatabase::LinkState TmySQLDatabase::linkState() const {
    switch (SocketProbe::Look(static_cast<SocketProbe::Handle>(mysql_get_socket(mysql_.get())))) {
    case SocketProbe::State::Quiet:
        return LinkState::Quiet;
    case SocketProbe::State::Closed:
        return LinkState::Closed;
    case SocketProbe::State::Bytes:
        break;
    }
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
            if (pinned_) {
                Close();
                RaiseDatabaseError(CR_SERVER_GONE_ERROR, "MySQL server has gone away");
            }
            const std::string from = connectedHost_;
            Close();
            ++reconnects_;
            Open();
            if (connectedHost_ != from && onMoved_)
                onMoved_(from, connectedHost_);
        }
    }
    if (!mysql_) {
        if (pinned_)
            RaiseDatabaseError(CR_SERVER_GONE_ERROR, "MySQL server has gone away");
        Open();
    }
    return mysql_.get();
}

void TmySQLDatabase::Attach(LinkUser* user) {
    users_.push_back(user);
}

void TmySQLDatabase::Detach(LinkUser* user) {
    users_.erase(std::remove(users_.begin(), users_.end(), user), users_.end());
}
