#pragma once
// The batched transfer: staged rows a batch at a time, in its phases: the codes as the catalogue
// stores them; one check of all of them, which locks them against other writers until the unit
// ends (a transaction's locks, or a table lock where cadprod has no transactions); one plain
// insert of the new products and the reconciling of what it stored. A unit is a few batches
// ended by one commit (on a cluster, one batch), then each row's report. So every row reported
// "Cadastrado" is one this program stored, and no code is stored twice. What the operator and the
// catalogue see is what the row-by-row transfer gives: a row that would fail (a code or price that
// is not a number, an insert the server refuses) is handed to it, so it fails with the same error
// at the same step. One thread at a time.

#include "engine/ProductRow.h"
#include "platform/TmySQLBatch.h"
#include "platform/TmySQLQuery.h"

#include <string>
#include <vector>

class CatalogueRecovery;
class CatalogueSession;
class Connections;
class RowReport;
class RowTransfer;
class StopPoint;

class BatchTransfer final {
public:
    BatchTransfer(Connections& c, CatalogueSession& session, RowReport& report, RowTransfer& perRow,
                  const StopPoint& stop, CatalogueRecovery& recovery);

    // Rows per batch, at most.
    void SetWidth(std::size_t rows) { width_ = rows; }
    // Rows worth handing to one Transfer: a unit's.
    std::size_t UnitRows() const;
    // The first `n` of `rows`.
    void Transfer(const std::vector<ProductRow::Row>& rows, std::size_t n);

private:
    // Phase 1: codes_ of rows [first, n); returns the end of the run of rows from `first` whose
    // code the batch can send.
    std::size_t codes(std::size_t first, std::size_t n);
    struct Settled {
        std::size_t rows; // lead rows settled and reported
        std::size_t of;   // the unit's rows; where fewer were settled, the next goes per row
    };
    // A unit of work from row `first`, of at most `available` rows and UnitRows(), a batch of
    // checkWidth() rows at a time.
    Settled unit(std::size_t first, std::size_t available);
    // Phase 2: which of the codes of rows [first, first + count) the catalogue holds.
    void check(std::size_t first, std::size_t count);
    bool inCatalogue(const std::string& code) const;
    // Phase 3: the insert of the new products among the rows of one batch; returns how many
    // lead rows are settled, or kUnitUndone (the unit is to be rolled back). Throws on a lost
    // link or a conflict, for the unit to be sent again; the `attempt`-th try of the unit.
    std::size_t insertAndReconcile(std::size_t first, std::size_t count, int attempt);
    static constexpr std::size_t kUnitUndone = static_cast<std::size_t>(-1);
    // On a cluster, after the commit: keeps as new only the rows stored under their own name.
    void confirmOwn(std::size_t first, std::size_t count);
    // Phase 4: reports rows [first, first + count), as the row-by-row transfer would have.
    void report(std::size_t first, std::size_t count);
    // The check's width: a batch's codes, as many as one statement to this server carries.
    std::size_t checkWidth() const;

    Connections& c_;
    CatalogueSession& session_;
    RowReport& report_;
    RowTransfer& perRow_;
    const StopPoint& stop_;
    CatalogueRecovery& recovery_;
    std::size_t width_ = 1;
    const std::vector<ProductRow::Row>* rows_ = nullptr;
    std::vector<std::string> codes_;    // the rows' codes, whole numbers in plain digits
    std::vector<char> isNew_;           // per row: stored by its insert
    std::vector<std::string> existing_; // sorted codes the check found
    TmySQLBatch insert_;
    TmySQLQuery query_;
};
