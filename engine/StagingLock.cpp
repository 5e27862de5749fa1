#include "engine/StagingLock.h"

#include "engine/SqlTexts.h"

#include "platform/db/TmySQLDatabase.h"
#include "platform/db/TmySQLQuery.h"

#include <string>

namespace {

// The server's "MySQL Error Code: (N)" CR LF "text" on one line.
std::string oneLine(std::string s) {
    for (std::size_t p; (p = s.find("\r\n")) != std::string::npos;)
        s.replace(p, 2, " ");
    return s;
}

} // namespace

StagingLock::Lost::Lost(const std::string& cause)
    : Failure(
          std::string("The link to the staging server was lost during the run, and the run lock ") +
          kName +
          " with it: the run ends here, before its next step, so that it never stages alongside "
          "another run; the next run starts afresh" +
          (cause.empty() ? std::string() : " (" + oneLine(cause) + ")")) {
}

StagingLock::StagingLock(TmySQLDatabase& staging) : staging_(staging) {
    TmySQLQuery q("qryLock", staging_);
    q.SetText(SqlTexts::GetLock(kName));
    q.Open();
    // 1: taken; 0: another connection holds it; NULL (empty): an error, which holds nothing.
    held_ = q.FieldText(0) == "1";
    generation_ = staging_.Generation();
    // A new link would not hold the lock: from here on the run's staging statements go on this
    // link or fail.
    if (held_)
        staging_.Pin(true);
}

StagingLock::~StagingLock() {
    if (!held_)
        return;
    staging_.Pin(false);
    // A new link since the lock was taken means the old one, and the lock, are gone already.
    if (!staging_.LinkAlive() || staging_.Generation() != generation_)
        return;
    try {
        TmySQLQuery q("qryLock", staging_);
        q.SetText(SqlTexts::ReleaseLock(kName));
        q.ExecSQL();
    } catch (...) {
        // The server releases it with the connection.
    }
}

void StagingLock::Require(const std::string& cause) const {
    if (!held_ || staging_.Generation() != generation_ || !staging_.LinkAlive())
        throw Lost(cause);
}
