#pragma once
// One connection to a MySQL/MariaDB server, standing in for the original TmySQLDatabase
// component: always TCP, compressed when the server offers it, opened on demand and kept open.
// Used from the user-interface thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct st_mysql MYSQL;
class TmySQLQuery;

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
    bool KeepConnection = true;      // stays open after its last statement is closed
    bool LoginPrompt = false;        // no dialog: the stored credentials are used as they are

    // Where the password comes from when connecting; it may throw (a configuration error). The
    // password itself is never kept beyond the connect call nor put in any message.
    void SetPasswordSource(std::function<std::string()> source) { password_ = std::move(source); }

    const std::string& Name() const { return name_; }

    // Connects now; nothing happens when already open. Throws DatabaseError with the client
    // library's text on failure.
    void Open();
    bool Connected() const { return mysql_ != nullptr; }
    // Closes the link (the program itself only closes at exit).
    void Close();

    // Called before every statement: opens a closed connection, and when the server has closed
    // an idle link, connects again with the same settings. Costs no round trip.
    MYSQL* Link();

    // Bumped on every new link; prepared statements of an older link are gone.
    std::uint64_t Generation() const { return generation_; }
    // How many times a link closed by the server was replaced.
    std::uint64_t Reconnects() const { return reconnects_; }

private:
    friend class TmySQLQuery;
    void attach(TmySQLQuery* query);
    void detach(TmySQLQuery* query);
    bool linkClosedByServer() const;
    void dropLink();

    std::string name_;
    std::string host_;
    std::function<std::string()> password_;
    MYSQL* mysql_ = nullptr;
    std::uint64_t generation_ = 0;
    std::uint64_t reconnects_ = 0;
    std::vector<TmySQLQuery*> queries_;
};
