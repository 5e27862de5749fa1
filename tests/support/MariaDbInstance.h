#pragma once
// A throwaway MariaDB server for tests, benchmarks and the demo: its own data directory, a
// loopback TCP port, root with a password reachable over TCP. Started by fork/exec and stopped
// by its own pid (never by name), also when the owning process dies.

#include <memory>
#include <string>
#include <vector>

typedef struct st_mysql MYSQL;

class MariaDbInstance final {
public:
    // Starts a server whose data directory is `dataDir` (made from a fresh template when it
    // holds no server yet) on `port` (0: a free one). Throws std::runtime_error with the tail of
    // the server's log when it does not come up.
    MariaDbInstance(std::string dataDir, unsigned port = 0,
                    std::vector<std::string> extraArgs = {});
    ~MariaDbInstance();
    MariaDbInstance(const MariaDbInstance&) = delete;
    MariaDbInstance& operator=(const MariaDbInstance&) = delete;

    static const std::string kPassword;

    unsigned Port() const { return port_; }
    const std::string& DataDir() const { return dataDir_; }
    int Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }

    void Start();
    void Stop(); // clean shutdown (SIGTERM), waits for it
    void Kill(); // SIGKILL, as a crash would

    // Statements on the instance's own admin connection (TCP, root).
    void Exec(const std::string& sql);
    std::vector<std::vector<std::string>> Rows(const std::string& sql);
    std::string Scalar(const std::string& sql);
    // Drops the admin connection (after the server was restarted, say).
    void Reconnect();

private:
    MYSQL* admin();
    void closeAdmin();

    std::string dataDir_;
    std::string runDir_; // socket, pid file, log
    unsigned port_;
    std::vector<std::string> extraArgs_;
    int pid_ = -1;
    MYSQL* admin_ = nullptr;
};
