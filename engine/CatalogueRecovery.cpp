#include "engine/CatalogueRecovery.h"

#include "engine/RunView.h"
#include "engine/StopPoint.h"
#include "platform/db/LinkLost.h"
#include "platform/db/ServerRefused.h"
#include "platform/db/TmySQLDatabase.h"
#include "platform/db/WriteConflict.h"
#include "platform/text/ControlText.h"

#include <mariadb/mysqld_error.h>

#include <chrono>
#include <thread>
#include <utility>

namespace {

// The same kind of error as `e`, with `message` and its statement: the run ends with it.
template <class Kind, class... Args>
[[noreturn]] void raiseWithStatement(const DatabaseError& e, Args&&... args) {
    Kind error(std::forward<Args>(args)...);
    error.SetStatement(e.Statement());
    throw error;
}

[[noreturn]] void raiseAs(const DatabaseError& e, const std::string& message) {
    if (const auto* lost = dynamic_cast<const LinkLost*>(&e))
        raiseWithStatement<LinkLost>(e, message, lost->Code(), lost->TimedOut());
    if (dynamic_cast<const WriteConflict*>(&e))
        raiseWithStatement<WriteConflict>(e, message, e.Code());
    if (dynamic_cast<const ServerRefused*>(&e))
        raiseWithStatement<ServerRefused>(e, message, e.Code());
    raiseWithStatement<DatabaseError>(e, message, e.Code());
}

} // namespace

bool CatalogueRecovery::LinkLoss(const DatabaseError& e) {
    if (dynamic_cast<const LinkLost*>(&e))
        return true;
    // A connect that failed is not a lost link: Open has tried every host already.
    if (!dynamic_cast<const ServerRefused*>(&e))
        return false;
    switch (e.Code()) {
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
    case ER_UNKNOWN_COM_ERROR: // a cluster node that left the primary component
        return true;
    default:
        return false;
    }
}

bool CatalogueRecovery::Conflict(const DatabaseError& e) {
    return dynamic_cast<const WriteConflict*>(&e) != nullptr;
}

void CatalogueRecovery::LogMoved(const std::string& from, const std::string& why,
                                 const std::string& to) {
    view_.LogLine("Conex\u00e3o com o cat\u00e1logo perdida em " + from +
                  (why.empty() ? "" : " (" + why + ")") + "; reconectado em " + to);
}

void CatalogueRecovery::Recover(const DatabaseError& e, int attempt, const StopPoint& stop) {
    // A link abandoned on a stop request ends the run as stopped, not as a failure.
    stop.Check();
    if (LinkLoss(e)) {
        if (++failovers_ > kMaxFailovers)
            throw;
        const std::string from = db_.ConnectedHost();
        db_.Close();
        try {
            db_.Open();
        } catch (const DatabaseError& again) {
            // No host answers: the run ends with the lost statement's error and why.
            raiseAs(e, std::string(e.what()) + "\r\n" + again.what());
        }
        LogMoved(from, ControlText::OneLine(e.what()), db_.ConnectedHost());
        return;
    }
    if (!Conflict(e))
        throw;
    if (attempt >= kMaxConflictTries)
        raiseAs(e, std::string(e.what()) + " (" + std::to_string(attempt) + " tries)");
    // 20, 40, 80, 160, 320, then 500 ms, each between half and one and a half times that: two
    // writers that met once do not meet again in step.
    const int base = attempt >= 6 ? 500 : 20 << (attempt - 1);
    std::uniform_int_distribution<int> spread(base / 2, base + base / 2);
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(spread(jitter_));
    while (std::chrono::steady_clock::now() < until) {
        stop.Check();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
