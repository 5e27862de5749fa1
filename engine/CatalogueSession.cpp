#include "engine/CatalogueSession.h"

#include "engine/SqlTexts.h"
#include "platform/db/TmySQLDatabase.h"
#include "platform/db/TmySQLQuery.h"

#include <algorithm>
#include <chrono>

namespace {

// Whether the comma-separated `modes` names `mode` itself.
bool hasMode(const std::string& modes, const std::string& mode) {
    return ("," + modes + ",").find("," + mode + ",") != std::string::npos;
}

} // namespace

void CatalogueSession::Exec(const std::string& sql) {
    q_.Close();
    q_.SetText(sql);
    q_.ExecSQL();
}

void CatalogueSession::timedExec(const std::string& sql) {
    const auto began = std::chrono::steady_clock::now();
    Exec(sql);
    // Any statement is at least one round trip, so the quickest is the nearest to it: one
    // measure alone may have waited for a busy machine, and a near catalogue then looks far.
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    roundTrip_ = roundTrip_ > 0 ? std::min(roundTrip_, took) : took;
}

void CatalogueSession::Prepare() {
    db_.Pin(false);
    db_.Link(); // a link the server closed is replaced now, not under the next statement
    // From here on the statements go on this link or fail: a new link would have neither the
    // settings made below nor, later, the unit's transaction and locks.
    db_.Pin(true);
    if (db_.Generation() != generation_) {
        q_.Close();
        q_.SetText(SqlTexts::kSessionState);
        q_.Open();
        const std::string mode = q_.FieldText(0);
        // A statement bigger than the server takes in one packet goes in parts, with room to
        // spare for what the protocol adds.
        maxBytes_ = std::stoull(q_.FieldText(1)) / 4 * 3;
        autocommit_ = q_.FieldText(2) == "1";
        transactional_ = q_.FieldText(3) != "NO";
        const std::string type = q_.FieldText(4);
        codeColumn_ = StoredCode::ColumnOf(type);
        textCodes_ =
            type.find("char") != std::string::npos || type.find("text") != std::string::npos;
        q_.Close();
        // STRICT_TRANS_TABLES alone lets a multi-row insert into a table without transactions
        // store a later row's bad value clipped; a lax server (sql_mode '') stores any value
        // clipped. STRICT_ALL_TABLES refuses it everywhere, at its row. Without
        // NO_AUTO_VALUE_ON_ZERO the server stores the code 0 in an AUTO_INCREMENT codprod as its
        // next number: the product would be logged under one code and stored under another.
        std::string add;
        for (const char* wanted : {"STRICT_ALL_TABLES", "NO_AUTO_VALUE_ON_ZERO"})
            if (!hasMode(mode, wanted))
                add += (add.empty() ? "" : ",") + std::string(wanted);
        if (!add.empty())
            Exec(SqlTexts::AddSqlModes(add));
        // Under READ COMMITTED a read inside an insert locks nothing, so another writer could
        // add a code between the check and the insert of the same statement. Set on every new
        // link rather than read first: the variable holding it is tx_isolation on MariaDB and
        // MySQL 5, transaction_isolation on MySQL 8, and one statement per link costs nothing.
        roundTrip_ = 0;
        timedExec(SqlTexts::kRepeatableRead);
        generation_ = db_.Generation();
    }
    if (autocommit_ != wantAutocommit_) {
        Exec(wantAutocommit_ ? SqlTexts::kAutocommitOn : SqlTexts::kAutocommitOff);
        autocommit_ = wantAutocommit_;
    }
}

void CatalogueSession::BeginBatch() {
    if (!transactional_) {
        Exec(SqlTexts::kLockCatalogue);
        locked_ = true;
    }
}

void CatalogueSession::EndUnit() {
    if (locked_) {
        locked_ = false;
        timedExec(SqlTexts::kUnlockTables);
    } else if (!autocommit_ && transactional_) {
        timedExec(SqlTexts::kCommit);
    }
    db_.Pin(false);
}

void CatalogueSession::AbortUnitQuietly() noexcept {
    const bool locked = locked_;
    locked_ = false;
    try {
        if (db_.LinkAlive() && (locked || !autocommit_))
            Exec(locked ? SqlTexts::kUnlockTables : SqlTexts::kRollback);
    } catch (...) {
        // The link went with it: the server ends the transaction and the lock itself.
    }
    db_.Pin(false);
}
