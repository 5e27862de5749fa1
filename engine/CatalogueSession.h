#pragma once
// The catalogue link's session as both transfers need it, made once per link: strict for every
// table (a value the catalogue cannot hold fails at its insert, never stored clipped), reads in
// an insert that lock what they read (REPEATABLE READ), autocommit as the transfer in use wants
// it, and what a batch must know: the packet limit and whether cadprod has transactions.

#include "platform/text/StoredCode.h"

#include <cstddef>
#include <cstdint>
#include <string>

class TmySQLDatabase;
class TmySQLQuery;

class CatalogueSession final {
public:
    // `q` is a statement object on `db` that only the session uses.
    CatalogueSession(TmySQLDatabase& db, TmySQLQuery& q) : db_(db), q_(q) {}

    // Autocommit off (the batch: its check, insert and commit are one transaction) or on (one
    // statement, one transaction). Applied when the next unit begins; sends nothing itself.
    void WantAutocommit(bool on) { wantAutocommit_ = on; }

    // The most bytes one statement may carry, from the server's packet limit.
    std::size_t MaxStatementBytes() const { return maxBytes_; }
    // cadprod's engine has transactions (InnoDB); else a batch locks the table (MyISAM).
    bool Transactional() const { return transactional_; }
    // One round trip to the catalogue: the quickest statement of this link's setting and of
    // its units' ends (statements the server does little for); 0 before the first.
    double RoundTripSeconds() const { return roundTrip_; }
    // How codprod stores a code, and whether it is a text column.
    StoredCode::Column CodeColumn() const { return codeColumn_; }
    bool TextCodes() const { return textCodes_; }

    // One statement on the link, inside the unit in progress.
    void Exec(const std::string& sql);

private:
    // Units begin and end only through CatalogueUnit, so none is left open by an early exit.
    friend class CatalogueUnit;

    // Opens the link if needed and makes the settings on it; nothing is sent when they are made.
    void Prepare();
    // A batch's unit of work: from its check to its insert no other writer can add one of its
    // codes. With transactions the check's locks do that; without, the table is locked.
    void BeginBatch();
    // Ends a unit of work (a batch, or a row when autocommit is off): commits, unlocks.
    void EndUnit();
    // Undoes it after a failure; a lost link undoes it on the server anyway.
    void AbortUnitQuietly() noexcept;
    // Exec, its time taken as the round trip where it is the link's quickest yet.
    void timedExec(const std::string& sql);

    TmySQLDatabase& db_;
    TmySQLQuery& q_;
    std::uint64_t generation_ = 0;
    std::size_t maxBytes_ = 0;
    double roundTrip_ = 0;
    bool transactional_ = true;
    StoredCode::Column codeColumn_ = StoredCode::Column::Exact;
    bool textCodes_ = false;
    bool wantAutocommit_ = true;
    bool autocommit_ = true;
    bool locked_ = false;
};
