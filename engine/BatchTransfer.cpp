#include "engine/BatchTransfer.h"

#include "engine/CatalogueRecovery.h"
#include "engine/Connections.h"
#include "engine/RowReport.h"
#include "engine/RowTransfer.h"
#include "engine/SqlTexts.h"
#include "engine/StopPoint.h"
#include "platform/DatabaseError.h"
#include "platform/NumberText.h"

#include <mariadb/mysqld_error.h>

#include <algorithm>
#include <array>
#include <unordered_set>

using namespace ProductRow;

namespace {
// The batch insert's kinds per row: a row's eight, then its code again.
std::vector<Kind> BatchKinds() {
    std::vector<Kind> kinds(kKinds.begin(), kKinds.end());
    kinds.push_back(Kind::Number);
    return kinds;
}
} // namespace

BatchTransfer::BatchTransfer(Connections& c, RowReport& report, RowTransfer& perRow,
                             const StopPoint& stop, CatalogueRecovery& recovery)
    : c_(c), report_(report), perRow_(perRow), stop_(stop), recovery_(recovery),
      session_(c.dbPlimsa, query_),
      insert_("qryInsert", c.dbPlimsa, SqlTexts::BatchInsertRows, BatchKinds()),
      query_("qryVerifica", c.dbPlimsa) {
}

void BatchTransfer::Transfer(const std::vector<Row>& rows, std::size_t n) {
    rows_ = &rows;
    std::size_t settled = 0;
    if (const std::size_t sendable = codes(n); sendable > 0) {
        // A lost link or a conflict sends the batch again from its check: a row the failed
        // insert may have stored is then in the catalogue and reported as existing.
        for (int attempt = 1;; ++attempt) {
            try {
                session_.Prepare();
                check(sendable);
                settled = insertAndReconcile(sendable);
                break;
            } catch (const DatabaseError& e) {
                recovery_.Recover(e, attempt, stop_);
            }
        }
        report(settled);
    }
    for (std::size_t i = settled; i < n; ++i) {
        if (i > settled)
            stop_.Check();
        perRow_.Transfer(rows[i]);
    }
}

std::size_t BatchTransfer::codes(std::size_t n) {
    codes_.resize(std::max(codes_.size(), n));
    // The first row whose code is not a whole number goes the per-row way, and fails there
    // just as it does alone.
    for (std::size_t i = 0; i < n; ++i) {
        try {
            NumberText::toProductCode((*rows_)[i][Cod], codes_[i]);
        } catch (const DatabaseError&) {
            return i;
        }
    }
    return n;
}

void BatchTransfer::check(std::size_t n, bool names) {
    // One prepared form for every batch: the codes, padded with the first one.
    query_.Close();
    query_.SetText(SqlTexts::CodeList(
        names ? SqlTexts::kBatchNamesPrefix : SqlTexts::kBatchVerificaPrefix, width_));
    for (std::size_t i = 0; i < width_; ++i)
        query_.SetParam(i, Kind::Number, codes_[i < n ? i : 0]);
    query_.Open();
    existing_.clear();
    for (; !query_.Eof(); query_.Next()) {
        existing_.push_back(query_.FieldText(0));
        if (names)
            existing_.back().append("\t").append(query_.FieldText(1));
    }
    query_.Close();
    std::sort(existing_.begin(), existing_.end());
}

bool BatchTransfer::inCatalogue(const std::string& code) const {
    return std::binary_search(existing_.begin(), existing_.end(), code);
}

std::size_t BatchTransfer::insertAndReconcile(std::size_t n) {
    const std::vector<Row>& rows = *rows_;
    isNew_.assign(n, 0);
    std::unordered_set<std::string> fresh;
    insert_.Clear();
    std::array<std::string, 9> sent;
    for (std::size_t i = 0; i < n; ++i) {
        isNew_[i] = !inCatalogue(codes_[i]) && fresh.insert(codes_[i]).second;
        if (!isNew_[i])
            continue;
        // A new product with a price that is not a number fails at its insert, after its check
        // and its "TENTANDO" line: the per-row way does exactly that.
        if (!NumberText::isNumber(rows[i][Compra]) || !NumberText::isNumber(rows[i][Venda])) {
            isNew_[i] = 0;
            n = i;
            break;
        }
        std::copy(rows[i].begin(), rows[i].end(), sent.begin());
        sent[Cod] = codes_[i];
        sent[8] = codes_[i];
        insert_.AddRow(sent.data());
    }

    session_.Prepare(); // again, should the check have needed a new link
    insert_.SetMaxBytes(session_.MaxStatementBytes());
    std::uint64_t stored = 0;
    try {
        stored = insert_.Execute();
    } catch (const DatabaseError& e) {
        // A lost link or a conflict: Transfer sends the batch again. A duplicate key goes the
        // refused way instead: the rows from the first one not stored are taken one by one, so
        // a code another writer stored meanwhile is found to exist, and a row that clashes on
        // another key fails at its own insert as it does alone.
        if (CatalogueRecovery::Retryable(e) && e.Code() != ER_DUP_ENTRY)
            throw;
        return reconcileRefused(n);
    }
    if (stored != insert_.Rows())
        reconcileShort(n, stored);
    return n;
}

std::size_t BatchTransfer::reconcileRefused(std::size_t n) {
    // The stored rows are a leading part of the new products. Report those, and let the
    // per-row way take the rest from the first one not stored, so the refusal comes from the
    // same statement at the same row as alone.
    check(n);
    std::size_t i = 0;
    for (; i < n; ++i)
        if (isNew_[i] && !inCatalogue(codes_[i]))
            break;
    return i;
}

void BatchTransfer::reconcileShort(std::size_t n, std::uint64_t stored) {
    // Another client added some of these codes after the check: those rows were left out. A
    // row counts as this program's only where the stored name is this row's and the count of
    // such rows matches what the server inserted; otherwise it is reported as existing, so the
    // inserted count never counts an insert that is not ours.
    const std::vector<Row>& rows = *rows_;
    check(n, true);
    std::vector<std::size_t> ours;
    for (std::size_t i = 0; i < n; ++i)
        if (isNew_[i] && std::binary_search(existing_.begin(), existing_.end(),
                                            codes_[i] + "\t" + rows[i][Nome]))
            ours.push_back(i);
    for (std::size_t i = 0; i < n; ++i)
        if (isNew_[i] &&
            (ours.size() != stored || !std::binary_search(ours.begin(), ours.end(), i)))
            isNew_[i] = 0;
}

void BatchTransfer::report(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        report_.Whole((*rows_)[i], !isNew_[i]);
}
