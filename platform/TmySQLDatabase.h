#pragma once
// One connection to a MySQL/MariaDB server, standing in for the original TmySQLDatabase
// component: always TCP, compressed when the server offers it, no login dialog, opened on demand
// and kept open until closed (the program closes it only at exit). UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

    // Settings. An empty host means this machine; the link is TCP in every case.
    const std::string& Host() const { return host_; }
    // Refused while open with a different host (the identical text is accepted).
    void SetHost(const std::string& host);
    unsigned Port = 3306;
    std::string DatabaseName;
    std::string UserName;
    bool Compress = true;            // ask for the protocol's compressed mode
    unsigned ConnectionTimeout = 30; // seconds for connecting and the greeting; reads wait freely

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
    // never send the password itself; over verified TLS those that send it as it is too.
    static const char* const kMethodsWithoutPassword;
    static const char* const kMethodsOverVerifiedTls;
    const char* AllowedMethods() const;

    // Where the password comes from, asked at every connect; it may throw (a configuration
    // error). The connection keeps no copy of it after the connect call and puts it in no
    // message; the source holds it for as long as the source lives.
    void SetPasswordSource(std::function<std::string()> source) { password_ = std::move(source); }

    const std::string& Name() const { return name_; }

    // Connects now; nothing happens when already open. Throws DatabaseError: for an error the
    // server reports with a number, "MySQL Error Code: (N)" CR LF and its text; otherwise the
    // client library's text.
    void Open();
    bool Connected() const { return mysql_ != nullptr; }
    // Closes the link; its users are told first.
    void Close();

    // Called before every statement: opens a closed connection, and when the server has closed
    // an idle link, connects again with the same settings. Costs no round trip.
    MYSQL* Link();

    // True while the link is open and the server has not closed it. Costs no round trip.
    bool LinkAlive() const { return mysql_ && linkState() != LinkState::Closed; }
    // The TLS cipher of the open link; empty without TLS.
    std::string Cipher() const;

    // Bumped on every new link; prepared statements of an older link are gone.
    std::uint64_t Generation() const { return generation_; }
    // How many times a link closed by the server was replaced.
    std::uint64_t Reconnects() const { return reconnects_; }

    // Users are told before the link closes; a user detaches before it is destroyed.
    void Attach(LinkUser* user);
    void Detach(LinkUser* user);

private:
    struct LinkCloser {
        void operator()(MYSQL* m) const;
    };
    enum class LinkState { Quiet, Closed, Pending };
    // Looks at the socket without blocking: Pending is bytes waiting on a TLS link, which may be
    // the server's session tickets as well as a parting message.
    LinkState linkState() const;

    std::string name_;
    std::string host_;
    std::function<std::string()> password_;
    std::unique_ptr<MYSQL, LinkCloser> mysql_;
    std::uint64_t generation_ = 0;
    std::uint64_t reconnects_ = 0;
    std::vector<LinkUser*> users_;
};
