#pragma once
// The program's rules for a catalogue on a cluster: which host of a list to try first, how long
// each may take, what a node must be before it serves, and the error when none can. The
// connection applies them; it knows nothing of clusters itself.

#include <functional>
#include <string>
#include <utility>
#include <vector>

class ClusterPolicy final {
public:
    // `name` is the connection's, used in the texts of its errors ("dbPlimsa: ...").
    explicit ClusterPolicy(std::string name) : name_(std::move(name)) {}

    // One try at one host within `timeout` seconds; throws DatabaseError when it fails.
    using TryHost = std::function<void(const std::string& host, unsigned timeout)>;

    // Tries `hosts` (the list `list` split) until one serves: a single host with the whole
    // `connectionTimeout` and its own error; several with at most `hostTimeout` each, the one
    // that last worked first, then in the order given. When all fail, throws DatabaseError
    // naming each host and why. When `stopped()` turns true, the failing try's error is thrown
    // as it is and no further host is tried.
    void Connect(const std::vector<std::string>& hosts, const std::string& list,
                 unsigned connectionTimeout, unsigned hostTimeout, const TryHost& tryHost,
                 const std::function<bool()>& stopped);

    // The statements of a node's health check. Given only to a connection that may reach a
    // cluster (the catalogue's): without them a new link is asked nothing.
    struct NodeProbe {
        std::string member;   // name/value: wsrep_on
        std::string state;    // name/value: wsrep_ready, wsrep_cluster_status, ...
        std::string syncWait; // sets the session to wait for what the cluster committed
    };
    void SetNodeProbe(NodeProbe probe) { probe_ = std::move(probe); }

    // Sends `sql` on the fresh link through the connection's statement path; with `rows`, the
    // result's rows as name/value pairs.
    using Ask = std::function<std::vector<std::pair<std::string, std::string>>(
        const std::string& sql, bool rows)>;
    // Run on a fresh link to `host`: whether it is a Galera node, which must then be ready,
    // in the primary component and synced (else DatabaseError), and whose session is set to
    // wait for what the cluster committed before it reads. Any other server is left as it is;
    // without a probe nothing is asked.
    bool CheckNode(const Ask& ask, const std::string& host) const;

private:
    std::string name_;
    std::string lastGood_; // the host that last worked, tried first
    NodeProbe probe_;
};
