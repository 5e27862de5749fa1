#include "platform/db/ClusterPolicy.h"

#include "platform/db/DatabaseError.h"
#include "platform/text/ControlText.h"

#include <mariadb/mysqld_error.h>

#include <algorithm>
#include <cctype>
#include <utility>

void ClusterPolicy::Connect(const std::vector<std::string>& given, const std::string& list,
                            unsigned connectionTimeout, unsigned hostTimeout,
                            const TryHost& tryHost, const std::function<bool()>& stopped) {
    if (given.size() == 1) {
        tryHost(given[0], connectionTimeout);
        return;
    }
    std::vector<std::string> hosts = given;
    const auto good = std::find(hosts.begin(), hosts.end(), lastGood_);
    if (good != hosts.end())
        std::rotate(hosts.begin(), good, good + 1);
    // A node that does not answer must not hold up the others for the whole connect timeout.
    const unsigned timeout = std::min(connectionTimeout, hostTimeout);
    std::string failures;
    unsigned lastCode = 0;
    for (const std::string& h : hosts) {
        try {
            tryHost(h, timeout);
            lastGood_ = h;
            return;
        } catch (const DatabaseError& e) {
            // A stop request ends the whole connect, not only this host's.
            if (stopped())
                throw;
            // One line per host: the server's CR LF becomes a space.
            std::string why = ControlText::OneLine(e.what());
            if (why.rfind(name_ + ": ", 0) == 0)
                why.erase(0, name_.size() + 2);
            failures += "\r\n" + h + ": " + why;
            lastCode = e.Code();
        }
    }
    throw DatabaseError(name_ + ": no host of " + list + " could serve:" + failures, lastCode);
}

bool ClusterPolicy::CheckNode(const Ask& ask, const std::string& host) const {
    if (probe_.member.empty())
        return false;
    const auto on = ask(probe_.member, true);
    const auto isOn = [](std::string v) {
        for (char& ch : v)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return v == "ON";
    };
    if (on.empty() || !isOn(on[0].second))
        return false; // not a cluster node: the session is left as the server made it
    std::string ready, status, state, comment;
    for (const auto& [k, v] : ask(probe_.state, true)) {
        if (k == "wsrep_ready")
            ready = v;
        else if (k == "wsrep_cluster_status")
            status = v;
        else if (k == "wsrep_local_state")
            state = v;
        else if (k == "wsrep_local_state_comment")
            comment = v;
    }
    // A node cut off from the cluster, still joining or serving as a donor accepts the link but
    // refuses statements (1047) or serves stale data.
    std::string why;
    if (ready != "ON")
        why = "not ready (wsrep_ready " + ready + ")";
    else if (status != "Primary")
        why = "not part of the primary component (wsrep_cluster_status " + status + ")";
    else if (state != "4")
        why = "not synced (wsrep_local_state " + state + " " + comment + ")";
    if (!why.empty())
        throw DatabaseError(name_ + ": the cluster node at " + host + " cannot serve: " + why,
                            ER_UNKNOWN_COM_ERROR);
    // Reads wait until this node has applied everything the cluster committed before them, so
    // an existence check sees a product another node has just stored.
    ask(probe_.syncWait, false);
    return true;
}
