#pragma once
// The batched transfer: staged rows a batch at a time, in its phases: the codes as the catalogue
// stores them, one check of all of them, one insert of the new products and the reconciling of
// what it stored, then each row's report. What the operator and the catalogue see is what the
// row-by-row transfer gives: a row that would fail (a code or price that is not a number, an
// insert the server refuses) is handed to it, so it fails with the same error at the same step.
// UI thread (or the run's thread) only.

#include "engine/CatalogueSession.h"
#include "engine/ProductRow.h"
#include "platform/TmySQLBatch.h"
#include "platform/TmySQLQuery.h"

#include <string>
#include <vector>

class CatalogueRecovery;
class Connections;
class RowReport;
class RowTransfer;
class StopPoint;

class BatchTransfer final {
public:
    BatchTransfer(Connections& c, RowReport& report, RowTransfer& perRow, const StopPoint& stop,
                  CatalogueRecovery& recovery);

    // Rows per batch: the check's prepared form has this many codes.
    void SetWidth(std::size_t rows) { width_ = rows; }
    // The first `n` of `rows` (n <= width).
    void Transfer(const std::vector<ProductRow::Row>& rows, std::size_t n);

private:
    // Phase 1: codes_[0, n); returns how many lead rows have a code the batch can send.
    std::size_t codes(std::size_t n);
    // Phase 2: which of the codes [0, n) the catalogue holds (with `names`, their names too).
    void check(std::size_t n, bool names = false);
    bool inCatalogue(const std::string& code) const;
    // Phase 3: marks and sends the new products among rows [0, n); returns how many lead rows
    // are settled (the rest go the per-row way). Throws when the link is lost or the insert
    // conflicts with another writer (see CatalogueRecovery).
    std::size_t insertAndReconcile(std::size_t n);
    std::size_t reconcileRefused(std::size_t n);
    void reconcileShort(std::size_t n, std::uint64_t stored);
    // Phase 4: reports rows [0, n), as the row-by-row transfer would have.
    void report(std::size_t n);

    Connections& c_;
    RowReport& report_;
    RowTransfer& perRow_;
    const StopPoint& stop_;
    CatalogueRecovery& recovery_;
    CatalogueSession session_;
    std::size_t width_ = 1;
    const std::vector<ProductRow::Row>* rows_ = nullptr;
    std::vector<std::string> codes_;    // the rows' codes as the catalogue stores them
    std::vector<char> isNew_;           // per row: sent in the insert and stored by it
    std::vector<std::string> existing_; // sorted codes; with names, "code\tname"
    TmySQLBatch insert_;
    TmySQLQuery query_;
};
