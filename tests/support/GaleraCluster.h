#pragma once
// A throwaway MariaDB Galera cluster for tests and the benchmark: nodes on their own loopback
// addresses (127.0.0.11, .12, ...) with the fixed ports 3306, 4567, 4568 and 4444, so it must
// run inside a private network namespace (see InPrivateNetwork). The servers run as the
// unprivileged user mysql when started by root (rsync state transfer fails as root), are
// started by fork/exec and stopped by their own pid, also when the owning process dies.
// Holds plimsa.cadprod as TestWorld makes it; root has MariaDbInstance::kPassword.

#include <string>
#include <vector>

typedef struct st_mysql MYSQL;

class GaleraCluster final {
public:
    // Bootstraps the first node, then joins the others one by one (state transfer by rsync).
    // Throws std::runtime_error with the tail of a node's log when one does not come up.
    explicit GaleraCluster(int nodes = 3);
    ~GaleraCluster();
    GaleraCluster(const GaleraCluster&) = delete;
    GaleraCluster& operator=(const GaleraCluster&) = delete;

    int Size() const { return static_cast<int>(nodes_.size()); }
    // "127.0.0.11" for node 0.
    static std::string Address(int node);
    // Every node's address, comma-separated: the catalogue host of a clustered program.
    std::string HostList() const;

    bool Running(int node) const { return nodes_[node].pid > 0; }
    int Pid(int node) const { return nodes_[node].pid; }
    // SIGKILL, as a crash or a power cut.
    void Kill(int node);
    // Starts a stopped or killed node again and waits until it has rejoined, synced.
    void Start(int node);
    // Cuts the node off from the others (it keeps accepting clients) or lets it back in; waits
    // until both sides see the change.
    void Isolate(int node, bool isolated);

    // Statements on the node's own admin connection (its socket, as root).
    void Exec(int node, const std::string& sql);
    std::vector<std::vector<std::string>> Rows(int node, const std::string& sql);
    std::string Scalar(int node, const std::string& sql);
    // wsrep_local_state 4 and Primary, for up to `seconds`.
    void WaitSynced(int node, int seconds = 90);
    // Until every running node has applied everything committed anywhere.
    void WaitApplied();
    // Empties cadprod (through node 0, replicated).
    void ResetCatalog();

    // True inside a private network namespace made for this process. When not, re-executes the
    // current program under `unshare --net` with the loopback up and does not return (exits
    // with the child's status); call it first thing in main.
    static void InPrivateNetwork(int argc, char** argv);

private:
    struct Node {
        std::string dataDir, runDir;
        int pid = -1;
        bool isolated = false;
        MYSQL* admin = nullptr;
    };
    std::vector<std::string> args(int node, bool bootstrap) const;
    void spawn(int node, bool bootstrap);
    MYSQL* admin(int node);
    void closeAdmin(int node);
    void waitUp(int node, const char* password, int seconds);
    std::string tail(int node) const;
    std::string status(int node, const std::string& name);

    std::string root_;
    std::string sstDir_; // the state transfer scripts, readable by the nodes' user
    std::vector<Node> nodes_;
};
