// The catalogue link under TLS, against real MariaDB servers started with certificates this test
// makes with openssl, and a small fake server that asks for the password in clear: verified
// connections, refusals that send no password, idle drops of TLS links, no password ever sent
// as it is over a link that is not verified TLS, and a TLS handshake, a login over TLS and a
// statement over TLS that stall, each ended at its deadline or a stop.

#include "DelayProxy.h"
#include "DelayedStop.h"
#include "SharedWorld.h"
#include "StalledTlsLoginServer.h"
#include "TestCertificates.h"
#include "engine/Connections.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/LinkLost.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Mode = TmySQLDatabase::TlsMode;

class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs = new TestCertificates;
        tls = new MariaDbInstance(certs->dir + "/tls-data", 0, certs->ServerArgs("server"));
        elsewhere =
            new MariaDbInstance(certs->dir + "/elsewhere-data", 0, certs->ServerArgs("elsewhere"));
        for (MariaDbInstance* s : {tls, elsewhere}) {
            s->Exec("CREATE DATABASE IF NOT EXISTS plimsa");
            s->Exec("CREATE TABLE IF NOT EXISTS plimsa.cadprod (codprod BIGINT PRIMARY KEY)");
        }
    }
    static void TearDownTestSuite() {
        delete elsewhere;
        delete tls;
        delete certs;
    }
    // A catalogue connection to `server` with `mode` (and the test CA unless `ca` says else).
    static void Setup(TmySQLDatabase& db, MariaDbInstance& server, Mode mode,
                      std::string ca = certs->dir + "/ca.pem", std::string host = "127.0.0.1") {
        db.SetHost(host);
        db.Port = server.Port();
        db.DatabaseName = "plimsa";
        db.UserName = "root";
        db.SetPasswordSource([] { return MariaDbInstance::kPassword; });
        db.Tls = {mode, std::move(ca), {}, {}};
    }
    // A catalogue connection to a fake server that stalls, the test CA trusted; each host of a
    // list gets 2 s of `timeout`.
    static void SetupStalling(TmySQLDatabase& db, const char* hosts, unsigned port, Mode mode,
                              unsigned timeout) {
        db.SetHost(hosts);
        db.Port = port;
        db.UserName = "root";
        db.SetPasswordSource([] { return std::string("x"); });
        db.Tls = {mode, certs->dir + "/ca.pem", {}, {}};
        db.ConnectionTimeout = timeout;
        db.HostConnectTimeout = 2;
    }
    static std::string Error(TmySQLDatabase& db) {
        try {
            db.Open();
        } catch (const DatabaseError& e) {
            return e.what();
        }
        return {};
    }
    // What the server says of this session.
    static std::string Session(TmySQLQuery& q, const std::string& variable) {
        q.Close();
        q.SetText("show session status like '" + variable + "'");
        q.Open();
        return q.FieldText("Value");
    }
    static long Global(MariaDbInstance& s, const std::string& variable) {
        return std::stol(s.Rows("SHOW GLOBAL STATUS LIKE '" + variable + "'")[0][1]);
    }

    static TestCertificates* certs;
    static MariaDbInstance* tls;
    static MariaDbInstance* elsewhere;
};
TestCertificates* TlsTest::certs = nullptr;
MariaDbInstance* TlsTest::tls = nullptr;
MariaDbInstance* TlsTest::elsewhere = nullptr;

TEST_F(TlsTest, EachModeConnectsOrRefusesAsItSays) {
    MariaDbInstance& plain = *SharedWorld().catalog;
    plain.Exec("CREATE DATABASE IF NOT EXISTS plimsa");
    struct Case {
        const char* what;
        MariaDbInstance* server;
        Mode mode;
        std::string ca, host;
        bool encrypted;
        const char* refusal; // nullptr: connects
    };
    const std::string ca = certs->dir + "/ca.pem", other = certs->dir + "/other-ca.pem";
    const Case cases[] = {
        {"verify, right CA", tls, Mode::Verify, ca, "127.0.0.1", true, nullptr},
        {"verify, right CA, host typed as a name", tls, Mode::Verify, ca, "localhost", true,
         nullptr},
        {"verify, wrong CA", tls, Mode::Verify, other, "127.0.0.1", false, "TLS/SSL error"},
        {"verify, certificate for another name", elsewhere, Mode::Verify, ca, "127.0.0.1", false,
         "TLS/SSL error"},
        {"verify, server without TLS", &plain, Mode::Verify, ca, "127.0.0.1", false,
         "TLS/SSL error"},
        {"required, server without TLS", &plain, Mode::Required, "", "127.0.0.1", false,
         "dbPlimsa: TLS is required, but the server at 127.0.0.1 does not offer it"},
        {"required, TLS server", elsewhere, Mode::Required, "", "127.0.0.1", true, nullptr},
        {"preferred, TLS server", tls, Mode::Preferred, "", "127.0.0.1", true, nullptr},
        {"preferred, server without TLS", &plain, Mode::Preferred, "", "127.0.0.1", false, nullptr},
        {"off, TLS server", tls, Mode::Off, "", "127.0.0.1", false, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TmySQLDatabase db("dbPlimsa");
        TmySQLQuery q("qryVerifica", db);
        Setup(db, *k.server, k.mode, k.ca, k.host);
        const long denied = Global(*k.server, "Access_denied_errors");
        const std::string error = Error(db);
        if (k.refusal) {
            EXPECT_NE(error.find(k.refusal), std::string::npos) << error;
            EXPECT_FALSE(db.Connected());
            EXPECT_EQ(error.find(MariaDbInstance::kPassword), std::string::npos);
            EXPECT_EQ(Global(*k.server, "Access_denied_errors"), denied);
            continue;
        }
        ASSERT_EQ(error, "");
        EXPECT_EQ(Session(q, "Ssl_cipher").empty(), !k.encrypted);
        EXPECT_EQ(db.Cipher().empty(), !k.encrypted);
        EXPECT_EQ(Session(q, "Compression"), "ON") << "compression holds with and without TLS";
    }
}

TEST_F(TlsTest, AClientCertificateIsPresentedWhenConfigured) {
    tls->Exec("CREATE USER IF NOT EXISTS cliente@'127.0.0.1' IDENTIFIED BY 'Cl1ente' REQUIRE X509");
    tls->Exec("GRANT ALL ON plimsa.* TO cliente@'127.0.0.1'");
    for (const bool withCert : {true, false}) {
        SCOPED_TRACE(withCert ? "with the client certificate" : "without it");
        TmySQLDatabase db("dbPlimsa");
        Setup(db, *tls, Mode::Verify);
        db.UserName = "cliente";
        db.SetPasswordSource([] { return std::string("Cl1ente"); });
        if (withCert) {
            db.Tls.cert = certs->dir + "/client.pem";
            db.Tls.key = certs->dir + "/client.key";
        }
        const std::string error = Error(db);
        if (withCert) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error.rfind("MySQL Error Code: (1045)", 0), 0u) << error;
        }
    }
}

TEST_F(TlsTest, ATlsLinkIsCheckedWithoutRoundTripsAndReplacedOnlyWhenTheServerClosedIt) {
    TmySQLDatabase db("dbPlimsa");
    TmySQLQuery q("qryVerifica", db);
    Setup(db, *tls, Mode::Verify);
    db.Open();
    const std::string id = [&] {
        q.Close();
        q.SetText("select connection_id() as id");
        q.Open();
        return q.FieldText("id");
    }();
    // Session tickets arrive after the handshake: they must not look like a closed link.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long connections = Global(*tls, "Connections");
    const long executes = Global(*tls, "Com_stmt_execute");
    for (int i = 0; i < 100; ++i) {
        q.Close();
        q.SetText("select codprod from cadprod where codprod = ?");
        q.SetParam(0, TmySQLQuery::ParamKind::Number, std::to_string(i));
        q.Open();
    }
    EXPECT_EQ(db.Reconnects(), 0u);
    EXPECT_EQ(Global(*tls, "Connections"), connections);
    EXPECT_EQ(Global(*tls, "Com_stmt_execute") - executes, 100);

    // Closed by the server: KILL, then an idle time-out. Each link is replaced once and the
    // statement sent once, on the new link.
    tls->Exec("KILL " + id);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long shows = Global(*tls, "Com_show_status");
    EXPECT_FALSE(Session(q, "Ssl_cipher").empty());
    EXPECT_EQ(db.Reconnects(), 1u);
    EXPECT_EQ(Global(*tls, "Com_show_status") - shows, 2) << "this statement once, and ours";

    q.Close();
    q.SetText("set session wait_timeout = 1");
    q.ExecSQL();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    shows = Global(*tls, "Com_show_status");
    EXPECT_FALSE(Session(q, "Ssl_cipher").empty());
    EXPECT_EQ(db.Reconnects(), 2u);
    EXPECT_EQ(Global(*tls, "Com_show_status") - shows, 2);
}

std::string Packet(std::uint8_t seq, const std::string& payload) {
    std::string p(4, '\0');
    p[0] = static_cast<char>(payload.size() & 0xff);
    p[1] = static_cast<char>((payload.size() >> 8) & 0xff);
    p[2] = static_cast<char>((payload.size() >> 16) & 0xff);
    p[3] = static_cast<char>(seq);
    return p + payload;
}

// A protocol 10 greeting as MySQL 5.7 sends it, with the capabilities `caps` and naming `plugin`.
std::string Greeting(std::uint32_t caps, const std::string& plugin) {
    std::string g;
    g += '\x0a';
    g += std::string("5.7.99-fake") + '\0';
    g += std::string("\x01\x00\x00\x00", 4);
    g += "abcdefgh";
    g += '\0';
    g += static_cast<char>(caps & 0xff);
    g += static_cast<char>((caps >> 8) & 0xff);
    g += '\x21';
    g += std::string("\x02\x00", 2);
    g += static_cast<char>((caps >> 16) & 0xff);
    g += static_cast<char>((caps >> 24) & 0xff);
    g += static_cast<char>(21);
    g += std::string(10, '\0');
    g += std::string("ijklmnopqrst") + '\0';
    g += plugin + '\0';
    return Packet(0, g);
}

// Capabilities: long password, connect with database, protocol 4.1, secure connection, plugin
// authentication; kTls adds the offer of TLS.
constexpr std::uint32_t kCapabilities = 0x1 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x80000;
constexpr std::uint32_t kTls = 0x800;

int LoopbackListener(unsigned& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(fd, 8);
    return fd;
}

// A fake server: greets as MySQL does, takes the client's answer, then asks for the
// mysql_clear_password method (or greets with it), and keeps every byte the client sends.
class ClearPasswordServer {
public:
    explicit ClearPasswordServer(bool greetWithClear) : greetWithClear_(greetWithClear) {
        listener_ = LoopbackListener(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~ClearPasswordServer() {
        thread_.join();
        ::close(listener_);
    }
    unsigned Port() const { return port_; }
    // Everything the client sent, once it has gone.
    std::string Received() {
        thread_.join();
        thread_ = std::thread([] {});
        return received_;
    }

private:
    bool readSome(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        received_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    void serve() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        const std::string plugin =
            greetWithClear_ ? "mysql_clear_password" : "mysql_native_password";
        const std::string greeting = Greeting(kCapabilities, plugin); // no TLS offered
        ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        if (readSome(fd)) {
            const std::string sw = Packet(2, std::string("\xfe") + "mysql_clear_password" + '\0');
            ::send(fd, sw.data(), sw.size(), MSG_NOSIGNAL);
            while (readSome(fd)) {
            }
        }
        ::close(fd);
    }

    bool greetWithClear_;
    int listener_ = -1;
    unsigned port_ = 0;
    std::thread thread_;
    std::string received_;
};

// A fake server that greets offering TLS, then takes whatever the client sends (its request for
// TLS, its ClientHello) and never answers: a handshake that stalls.
class StalledHandshakeServer {
public:
    StalledHandshakeServer() {
        listener_ = LoopbackListener(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~StalledHandshakeServer() {
        stop_ = true;
        thread_.join();
        for (const int fd : held_)
            ::close(fd);
        ::close(listener_);
    }
    unsigned Port() const { return port_; }

private:
    void serve() {
        const std::string greeting = Greeting(kCapabilities | kTls, "mysql_native_password");
        std::vector<pollfd> polled;
        while (!stop_) {
            polled.assign(1, {listener_, POLLIN, 0});
            for (const int fd : held_)
                polled.push_back({fd, POLLIN, 0});
            if (::poll(polled.data(), polled.size(), 50) <= 0)
                continue;
            if (polled[0].revents & POLLIN) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
                held_.push_back(fd);
            }
            char buf[4096];
            for (std::size_t i = 1; i < polled.size(); ++i)
                if (polled[i].revents & POLLIN)
                    (void)::recv(polled[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        }
    }

    int listener_ = -1;
    unsigned port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

// Found from outside: a TLS handshake that stalled held a stop for the whole connect timeout,
// as the client library reads the handshake inside one step of the connect.
TEST_F(TlsTest, AStalledTlsHandshakeEndsAtTheStopOrAtTheHostsShare) {
    using Clock = std::chrono::steady_clock;
    StalledHandshakeServer fake;
    struct Case {
        const char* what;
        const char* hosts;
        bool stop;
        const char* error; // the beginning of it
    };
    const Case cases[] = {
        {"a stop, one host", "127.0.0.1", true, "dbPlimsa: the connect to 127.0.0.1 was abandoned"},
        {"each host of a list its share", "127.0.0.1, localhost", false,
         "dbPlimsa: no host of 127.0.0.1, localhost could serve"},
    };
    for (const Mode mode : {Mode::Preferred, Mode::Verify}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + ", tls mode " +
                         std::to_string(static_cast<int>(mode)));
            TmySQLDatabase db("dbPlimsa");
            SetupStalling(db, k.hosts, fake.Port(), mode, 30);
            const auto t0 = Clock::now();
            DelayedStop stop({&db}, k.stop, DelayedStop::After(std::chrono::milliseconds(700)));
            const std::string error = Error(db);
            const auto waited = Clock::now() - t0;
            EXPECT_EQ(error.rfind(k.error, 0), 0u) << error;
            EXPECT_FALSE(db.Connected());
            // Not a timing benchmark: after the stop, or two shares of 2 s, well before 30 s.
            EXPECT_LT(waited, std::chrono::seconds(k.stop ? 10 : 20));
            if (!k.stop) {
                EXPECT_GE(waited, std::chrono::milliseconds(3500));
            }
        }
    }
}

// Found from outside: over TLS the client library awaits the login's answer with no timeout of
// its own, and reads again when told it timed out, so a server that took the login and never
// answered held the connect, and a stop, for ever.
TEST_F(TlsTest, ALoginThatStallsOverTlsEndsAtTheHostsDeadlineOrTheStop) {
    using Clock = std::chrono::steady_clock;
    // Held for longer than any bound below: a connect that waits for ever fails, not hangs.
    StalledTlsLoginServer fake(certs->dir, "server", std::chrono::seconds(40));
    struct Case {
        const char* what;
        const char* hosts;
        unsigned timeout; // ConnectionTimeout; each host of a list gets 2 s of it
        bool stop;
        const char* error; // the beginning of it
        int silentHosts;   // how many the error names as having stopped answering
        std::chrono::milliseconds atLeast;
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        {"the host's deadline", "127.0.0.1", 2, false,
         "dbPlimsa: the server at 127.0.0.1 stopped answering during the login (no answer "
         "within 2 s)",
         1, milliseconds(1500)},
        {"a stop", "127.0.0.1", 30, true, "dbPlimsa: the connect to 127.0.0.1 was abandoned", 0,
         milliseconds(0)},
        {"each host of a list its share", "127.0.0.1, localhost", 30, false,
         "dbPlimsa: no host of 127.0.0.1, localhost could serve", 2, milliseconds(3500)},
    };
    for (const Mode mode : {Mode::Preferred, Mode::Verify}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + ", tls mode " +
                         std::to_string(static_cast<int>(mode)));
            TmySQLDatabase db("dbPlimsa");
            SetupStalling(db, k.hosts, fake.Port(), mode, k.timeout);
            const int held = fake.LoginsHeld();
            // The stop comes once the server holds the login, not before.
            DelayedStop stop({&db}, k.stop, [&] { return fake.LoginsHeld() != held; });
            const auto t0 = Clock::now();
            std::string error;
            bool lost = false;
            try {
                db.Open();
            } catch (const LinkLost& e) {
                lost = true;
                error = e.what();
            } catch (const DatabaseError& e) {
                error = e.what();
            }
            const auto ended = Clock::now();
            stop.Join();
            EXPECT_EQ(error.rfind(k.error, 0), 0u) << error;
            EXPECT_EQ(lost, k.stop) << error;
            EXPECT_FALSE(db.Connected());
            int silent = 0;
            for (auto at = error.find("stopped answering during the login"); at != error.npos;
                 at = error.find("stopped answering during the login", at + 1))
                ++silent;
            EXPECT_EQ(silent, k.silentHosts) << error;
            const int hosts = k.silentHosts ? k.silentHosts : 1;
            EXPECT_EQ(fake.LoginsHeld() - held, hosts) << "each host stalled after the login";
            // Not a timing benchmark: at the stop, or at each host's 2 s, well before the
            // server lets go after 40 s.
            if (k.stop) {
                EXPECT_LT(ended - stop.StoppedAt(), std::chrono::seconds(10));
            } else {
                EXPECT_LT(ended - t0, std::chrono::seconds(20));
                EXPECT_GE(ended - t0, k.atLeast);
            }
        }
    }
}

// Found from outside: over TLS a server that stopped answering after the login held the run
// with no timeout at all. A statement ends at its read timeout, or at a stop before that.
TEST_F(TlsTest, AServerThatStopsAnsweringOverTlsEndsTheStatementAtItsTimeoutOrTheStop) {
    using Clock = std::chrono::steady_clock;
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "a stop" : "the read timeout");
        DelayProxy proxy(tls->Port(), std::chrono::microseconds(0));
        TmySQLDatabase db("dbPlimsa");
        TmySQLQuery q("qryVerifica", db);
        Setup(db, *tls, Mode::Verify);
        db.Port = proxy.Port();
        db.ReadTimeout = db.WriteTimeout = stop ? 60 : 2;
        ASSERT_FALSE(Session(q, "Ssl_cipher").empty());
        proxy.Stall();
        const auto t0 = Clock::now();
        DelayedStop stopper({&db}, stop, DelayedStop::After(std::chrono::milliseconds(700)));
        bool lost = false, timedOut = false;
        try {
            Session(q, "Ssl_cipher");
        } catch (const LinkLost& e) {
            lost = true;
            timedOut = e.TimedOut();
        } catch (const DatabaseError& e) {
            ADD_FAILURE() << e.what();
        }
        const auto waited = Clock::now() - t0;
        EXPECT_TRUE(lost);
        EXPECT_EQ(timedOut, !stop);
        EXPECT_LT(waited, std::chrono::seconds(15)) << "not after the 60 s timeout, nor never";
        if (!stop) {
            EXPECT_GE(waited, std::chrono::milliseconds(1800));
        }
    }
}

TEST_F(TlsTest, AServerAskingForThePasswordInClearGetsNoPasswordByte) {
    for (const bool greet : {false, true}) {
        for (const Mode mode : {Mode::Off, Mode::Preferred, Mode::Required}) {
            SCOPED_TRACE(std::string(greet ? "greets with" : "switches to") +
                         " mysql_clear_password, tls mode " +
                         std::to_string(static_cast<int>(mode)));
            ClearPasswordServer fake(greet);
            TmySQLDatabase db("dbPlimsa");
            db.SetHost("127.0.0.1");
            db.Port = fake.Port();
            db.UserName = "root";
            db.Compress = false;
            const std::string secret = "Very-Secret-Pa55";
            db.SetPasswordSource([&] { return secret; });
            db.Tls.mode = mode;
            const std::string error = Error(db);
            EXPECT_FALSE(db.Connected());
            EXPECT_FALSE(error.empty());
            if (mode != Mode::Required) {
                EXPECT_NE(error.find("would send the password unprotected"), std::string::npos)
                    << error;
            }
            const std::string received = fake.Received();
            if (!greet) {
                EXPECT_FALSE(received.empty()) << "the client answered the greeting";
            }
            EXPECT_EQ(received.find(secret), std::string::npos)
                << "the password reached the server";
            EXPECT_EQ(error.find(secret), std::string::npos);
        }
    }
}

} // namespace
