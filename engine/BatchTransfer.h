#pragma once
// The batched transfer: staged rows a unit at a time, each unit about three round trips: one
// check of all its codes, which locks them against other writers until the unit ends (a
// transaction's locks, or a table lock where cadprod has no transactions); one insert of its new
// products, array-bound (in parts only where the server's packet limit demands); one commit;
// then each row's report. So every row reported "Cadastrado" is one this program stored, and no
// code is stored twice. A unit's size follows its cost: rows enough that its round trips are a
// small share of it, never so many that they hold the locks long, within the operator's
// batch_rows and a bound on memory. What the operator and the catalogue see is what the
// row-by-row transfer gives: a row that would fail (a code or price that is not a number, an
// insert the server refuses) is handed to it, so it fails with the same error at the same step.
// One thread at a time.

#include "engine/ProductRow.h"
#include "engine/UnitSizer.h"
#include "platform/db/TmySQLBatch.h"
#include "platform/db/TmySQLQuery.h"

#include <map>
#include <memory>
#include <optional>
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
    ~BatchTransfer();

    // Rows per unit, at most (the operator's batch_rows).
    void SetBatchRows(std::size_t batchRows) { sizer_.SetBatchRows(batchRows); }
    // Rows worth handing to one Transfer: the next unit's; with `left` rows to the run's end,
    // fewer near it.
    std::size_t UnitRows() const { return sizer_.UnitRows(); }
    std::size_t UnitRowsBefore(std::size_t left) const { return sizer_.UnitRowsBefore(left); }
    // Staged text the next unit holds at most.
    std::size_t UnitBytes() const { return sizer_.UnitBytes(); }
    // The first `n` of `rows`, `bytes` of staged text (as StagedReader::RowBytes counts it).
    void Transfer(const std::vector<ProductRow::Row>& rows, std::size_t n, std::size_t bytes);

private:
    struct Settled {
        std::size_t rows; // lead rows settled and reported
        std::size_t of;   // the unit's rows; where fewer were settled, the next goes per row
    };
    // Phase 1: codes_ of rows [first, n); returns the end of the run of rows from `first` whose
    // code the batch can send.
    std::size_t codes(std::size_t first, std::size_t n);
    // A unit of work from row `first`, of at most `available` rows and UnitRows().
    Settled unit(std::size_t first, std::size_t available);
    // Phase 2: which of the codes of `rows` (indexes into the rows) the catalogue holds, into
    // existing_; with `names`, each found code with the name stored under it.
    void check(const std::vector<std::size_t>& rows, bool names = false);
    bool inCatalogue(const std::string& code) const;
    // Phase 3: the insert of the unit's new products; returns how many lead rows of the unit's
    // `count` are settled, or nothing when the unit is to be rolled back. Throws on a lost link
    // or a conflict, for the unit to be sent again; the `attempt`-th try of the unit.
    std::optional<std::size_t> insertAndReconcile(std::size_t first, std::size_t count,
                                                  int attempt);
    // Inserts the new rows fresh_[from, to); returns how many of them, from the first, are
    // stored, or nothing when the unit is to be rolled back. A refused insert is narrowed down
    // to the row the server refuses.
    std::optional<std::size_t> insertNew(std::size_t from, std::size_t to, int attempt);
    // On a cluster, after the commit: keeps as new only the rows stored under their own name.
    void confirmOwn(std::size_t first, std::size_t count);
    // Phase 4: reports rows [first, first + count), as the row-by-row transfer would have.
    void report(std::size_t first, std::size_t count);
    // Codes one check statement carries at most, as this server's packet limit allows.
    std::size_t mostCheckCodes() const;
    // The check statement with `places` placeholders: one prepared form per count on a link.
    TmySQLQuery& checkQuery(std::size_t places, bool names);

    Connections& c_;
    CatalogueSession& session_;
    RowReport& report_;
    RowTransfer& perRow_;
    const StopPoint& stop_;
    CatalogueRecovery& recovery_;
    UnitSizer sizer_;
    const std::vector<ProductRow::Row>* rows_ = nullptr;
    std::vector<std::string> codes_;    // the rows' codes, whole numbers in plain digits
    std::vector<char> isNew_;           // per row: stored by its insert
    std::vector<std::string> existing_; // sorted codes the check found (and names)
    std::vector<std::size_t> all_;      // the unit's rows, for its check
    std::vector<std::size_t> fresh_;    // the unit's new rows, in order
    std::vector<std::size_t> asked_;    // rows a check asks for
    std::string stored_;                // a stored code as the server wrote it
    TmySQLBatch insert_;
    std::map<std::pair<std::size_t, bool>, std::unique_ptr<TmySQLQuery>> checks_;
};
