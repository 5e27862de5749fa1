#pragma once
// One connection to a MySQL/MariaDB server, standing in for the original TmySQLDatabase
// component: always TCP, compressed when the server offers it, no login dialog, opened on demand
// and kept open until closed (the program closes it only at exit). The host may be a list of
// the nodes of a cluster, tried in turn by the rules of ClusterPolicy. One thread at a time
// (the run's, or Conectar's while it connects), except Abandon and InStatement, which any
// thread may call.

#include "platform/db/ClusterPolicy.h"
#include "platform/db/LinkLost.h"
#include "platform/db/ServerTraits.h"
#include "platform/db/SocketProbe.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

typedef struct st_mysql MYSQL;
class LinkUser;

class TmySQLDatabase final {
public:
    // `name` is the component's name, used in the texts of its errors ("dbPlimsa: ...").
    explicit TmySQLDatabase(std::string name);
    ~TmySQLDatabase();
    TmySQLDatabase(const TmySQLDatabase&) = delete;
    TmySQLDatabase& operator=(const TmySQLDatabase&) = delete;

    // Settings. A host never set means this machine; the link is TCP in every case. A
    // comma-separated list names the nodes of a cluster: each is tried in turn, the one that
    // last worked first, all on the same Port.
    const std::string& Host() const { return host_; }
    // Refused while open with a different host (the identical text is accepted); a text that
    // is not a host list (see HostList) is refused with ConfigError and changes nothing.
    void SetHost(const std::string& host);
    // The hosts of the list (HostList::Split); {""} when never set.
    std::vector<std::string> Hosts() const;
    unsigned Port = 3306;
    std::string DatabaseName;
    std::string UserName;
    bool Compress = true; // ask for the protocol's compressed mode
    // Seconds for one host: the name's lookup, connecting, the greeting, TLS and the login.
    unsigned ConnectionTimeout = 30;
    // With several hosts, the most each may take to connect and greet: a node that does not
    // answer must not hold up the others for the whole ConnectionTimeout.
    unsigned HostConnectTimeout = 5;
    // Seconds a statement's answer (or the sending of it) may take before the link is given up
    // as dead (LinkLost, timed out); 0: wait for ever.
    unsigned ReadTimeout = 0;
    unsigned WriteTimeout = 0;

    // TLS: Off; Preferred (used when the server offers it); Required (refused without it);
    // Verify (required, and the server's certificate checked against `ca`, or the system's
    // authorities without one, and its name against Host). A client certificate is optional.
    enum class TlsMode { Off, Preferred, Required, Verify };
    struct TlsSettings {
        TlsMode mode = TlsMode::Off;
        std::string ca, cert, key; // PEM files; empty: none
    };
    TlsSettings Tls;

    // Authentication methods this connection accepts. Without verified TLS only methods that
    // never send the password itself (with this program's own caching_sha2_password, which
    // sends it only over verified TLS); over verified TLS those that send it as it is too.
    static const char* const kMethodsWithoutPassword;
    static const char* const kMethodsWithProofs;
    static const char* const kMethodsOverVerifiedTls;
    const char* AllowedMethods() const;

    // Where the password comes from, asked at every connect; it may throw (a configuration
    // error). The connection keeps no copy of it after the connect call and puts it in no
    // message; the source holds it for as long as the source lives.
    void SetPasswordSource(std::function<std::string()> source) { password_ = std::move(source); }

    const std::string& Name() const { return name_; }

    // Connects now; nothing happens when already open. Throws DatabaseError: for an error the
    // server reports with a number, "MySQL Error Code: (N)" CR LF and its text; otherwise the
    // client library's text. With several hosts, one that refuses, does not answer in time or
    // cannot serve (a cluster node that is not ready, not in the primary component or not
    // synced) counts as failed and the next is tried; when all fail, the error names each
    // host and why.
    void Open();
    bool Connected() const { return mysql_ != nullptr; }
    // Closes the link; its users are told first.
    void Close();
    // The host of the open link, else of the last one; empty before any.
    const std::string& ConnectedHost() const { return connectedHost_; }
    // The statements that tell whether a new link is to a cluster node fit to serve (see
    // ClusterPolicy); only a connection that may reach a cluster is given them.
    void SetNodeProbe(ClusterPolicy::NodeProbe probe) { cluster_.SetNodeProbe(std::move(probe)); }
    // What the server of the open link (else of the last one) said it can do when greeting.
    const ServerTraits& Server() const { return server_; }
    // Whether the open link is to a Galera cluster node (whose session then waits for the node
    // to have applied what the cluster committed before it reads).
    bool OnCluster() const { return onCluster_; }

    // Any thread: ends the open link's socket, so that a statement waiting for an answer ends
    // at once with a lost link; the next statement connects again. During Open, ends the
    // connect within 0.1 s with LinkLost, trying no further host.
    // Nothing happens when closed.
    void Abandon();
    // Any thread: whether a statement, or a connect, is waiting for the server.
    bool InStatement() const { return inStatement_.load() || connecting_.load(); }
    // Runs `send` (one statement on this link, `text` its SQL) marked as in flight; a lost link
    // after ReadTimeout or WriteTimeout without an answer is raised as LinkLost, timed out. Its
    // error carries `text`, values elided, for the log.
    template <class F> decltype(auto) Statement(std::string_view text, F&& send) {
        const Busy busy(*this);
        try {
            return send();
        } catch (LinkLost& e) {
            e.SetStatement(text);
            rethrowLost(e, busy.Started());
        } catch (DatabaseError& e) {
            e.SetStatement(text);
            throw;
        }
    }

    // Called before every statement: opens a closed connection, and when the server has closed
    // an idle link, connects again with the same settings. Costs no round trip.
    MYSQL* Link();
    // While pinned, Link() never replaces the link: a link found closed (or none) fails the
    // statement as the server having gone away, as it would without reconnecting. So an open
    // transaction's statements and a session's settings are never carried on over a new link.
    void Pin(bool on) { pinned_ = on; }
    // Told when Link() replaced a closed link by one to another host of the list.
    void SetOnMoved(std::function<void(const std::string& from, const std::string& to)> onMoved) {
        onMoved_ = std::move(onMoved);
    }

    // True while the link is open and the server has not closed it. Costs no round trip.
    bool LinkAlive() const { return mysql_ && linkState() != LinkState::Closed; }
    // The TLS cipher of the open link; empty without TLS.
    std::string Cipher() const;

    // Bumped on every new link; prepared statements of an older link are gone.
    std::uint64_t Generation() const { return generation_; }
    // How many times a link closed by the server was replaced.
    std::uint64_t Reconnects() const { return reconnects_; }

    // Users are told before the link closes; a LinkUser attaches and detaches itself.
    void Attach(LinkUser* user);
    void Detach(LinkUser* user);

private:
    class Busy {
    public:
        explicit Busy(TmySQLDatabase& db);
        ~Busy() { db_.inStatement_.store(false); }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
        std::chrono::steady_clock::time_point Started() const { return started_; }

    private:
        TmySQLDatabase& db_;
        std::chrono::steady_clock::time_point started_;
    };
    [[noreturn]] void rethrowLost(const LinkLost& e,
                                  std::chrono::steady_clock::time_point started) const;

    struct LinkCloser {
        void operator()(MYSQL* m) const;
    };
    enum class LinkState { Quiet, Closed, Pending };
    // Looks at the socket without blocking: Pending is bytes waiting on a TLS link, which may be
    // the server's session tickets as well as a parting message.
    LinkState linkState() const;

    // One host: a connected, ready handle, or DatabaseError.
    std::unique_ptr<MYSQL, LinkCloser> connectTo(const std::string& host,
                                                 const std::string& password, unsigned timeout);
    // One statement on the open link through Statement(): `sql`'s rows as name/value pairs.
    std::vector<std::pair<std::string, std::string>> ask(const std::string& sql, bool rows);
    void setLink(std::unique_ptr<MYSQL, LinkCloser> m, const std::string& host);
    // Waits for what a step of the non-blocking connect waits for (MYSQL_WAIT_* in `wait`), in
    // slices that notice Abandon, until `deadline` at the most; returns what happened, as the
    // next step takes it.
    int awaitConnect(MYSQL* m, int wait, std::chrono::steady_clock::time_point deadline) const;

    std::string name_;
    ClusterPolicy cluster_; // which host to try, for how long, and whether a node may serve
    std::string host_;
    std::string connectedHost_;
    ServerTraits server_;
    bool onCluster_ = false;
    bool pinned_ = false;
    std::mutex socketLock_; // guards socket_ and connectSocket_ against Abandon from another thread
    SocketProbe::Handle socket_ = SocketProbe::kNone;
    SocketProbe::Handle connectSocket_ = SocketProbe::kNone; // the connect's, while in connectTo
    std::atomic<bool> inStatement_{false};
    std::atomic<bool> connecting_{false};       // in Open
    std::atomic<bool> connectAbandoned_{false}; // Abandon during Open
    std::function<std::string()> password_;
    std::function<void(const std::string&, const std::string&)> onMoved_;
    std::unique_ptr<MYSQL, LinkCloser> mysql_;
    std::uint64_t generation_ = 0;
    std::uint64_t reconnects_ = 0;
    std::vector<LinkUser*> users_;
};
