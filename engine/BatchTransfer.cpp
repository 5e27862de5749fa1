#include "engine/BatchTransfer.h"

#include "engine/CatalogueRecovery.h"
#include "engine/CatalogueSession.h"
#include "engine/CatalogueUnit.h"
#include "engine/Connections.h"
#include "engine/RowReport.h"
#include "engine/RowTransfer.h"
#include "engine/SqlTexts.h"
#include "engine/StopPoint.h"
#include "platform/DatabaseError.h"
#include "platform/InvalidValue.h"
#include "platform/NumberText.h"
#include "platform/TmySQLDatabase.h"

#include <mariadb/mysqld_error.h>

#include <algorithm>
#include <unordered_set>

using namespace ProductRow;

namespace {

// A code as the check returns it, in the plain digits the batch's codes are written in. The
// server matched it numerically: a text column's "007", " 7" or "7.0" is code 7.
std::string CodeOf(const std::string& stored) {
    std::string code;
    try {
        NumberText::toProductCode(stored, code);
        return code;
    } catch (const InvalidValue&) {
    }
    // Other text counts as the number it starts with, as the server reads it ("7abc" is 7,
    // "7e" is 7); text that starts with no number ("abc", "") is 0.
    std::size_t i = stored.find_first_not_of(" \t\r\n");
    if (i == std::string::npos)
        return "0";
    const std::size_t start = i;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < stored.size() && stored[i] >= '0' && stored[i] <= '9')
            ++i;
        return i > from;
    };
    if (stored[i] == '-' || stored[i] == '+')
        ++i;
    bool any = digits();
    if (i < stored.size() && stored[i] == '.') {
        ++i;
        any = digits() || any;
    }
    if (!any)
        return "0";
    if (i < stored.size() && (stored[i] == 'e' || stored[i] == 'E')) {
        const std::size_t mantissa = i;
        ++i;
        if (i < stored.size() && (stored[i] == '-' || stored[i] == '+'))
            ++i;
        if (!digits())
            i = mantissa;
    }
    try {
        NumberText::toProductCode(stored.substr(start, i - start), code);
    } catch (const InvalidValue&) {
        code.clear(); // a fraction: no whole code equals it
    }
    return code;
}

} // namespace

BatchTransfer::BatchTransfer(Connections& c, CatalogueSession& session, RowReport& report,
                             RowTransfer& perRow, const StopPoint& stop,
                             CatalogueRecovery& recovery)
    : c_(c), session_(session), report_(report), perRow_(perRow), stop_(stop), recovery_(recovery),
      insert_("qryInsert", c.dbPlimsa, SqlTexts::kInsert,
              std::vector<Kind>(kKinds.begin(), kKinds.end())),
      query_("qryVerifica", c.dbPlimsa) {
}

namespace {
// Rows a unit aims at: enough batches that the commit's round trip is a small share of the
// unit's, few enough that its locks are held briefly.
constexpr std::size_t kUnitRows = 2000;
constexpr std::size_t kMostBatchesPerUnit = 8;
} // namespace

std::size_t BatchTransfer::UnitRows() const {
    // On a cluster a unit is one batch: a bigger write set loses certification more often, and
    // a unit undone by a duplicate (see insertAndReconcile) loses no more than one batch.
    // Without transactions too: the whole table stays locked for a unit, and a lost link
    // leaves what the unit stored in place, unreported.
    if (c_.dbPlimsa.OnCluster() || !session_.Transactional())
        return checkWidth();
    const std::size_t batches = std::clamp<std::size_t>(kUnitRows / width_, 1, kMostBatchesPerUnit);
    return batches * width_;
}

void BatchTransfer::Transfer(const std::vector<Row>& rows, std::size_t n) {
    rows_ = &rows;
    codes_.resize(std::max(codes_.size(), n));
    isNew_.resize(std::max(isNew_.size(), n));
    for (std::size_t i = 0; i < n;) {
        if (i > 0)
            stop_.Check();
        if (const std::size_t sendable = codes(i, n); sendable > i) {
            const Settled s = unit(i, sendable - i);
            i += s.rows;
            if (s.rows == s.of)
                continue;
        }
        // The row the batch could not settle: its code or price is not a number, or the server
        // refused its insert. Alone it fails (or passes) exactly as it does per row.
        perRow_.Transfer(rows[i]);
        ++i;
    }
}

std::size_t BatchTransfer::codes(std::size_t first, std::size_t n) {
    for (std::size_t i = first; i < n; ++i) {
        try {
            NumberText::toProductCode((*rows_)[i][Cod], codes_[i]);
        } catch (const InvalidValue&) {
            return i;
        }
    }
    return n;
}

std::size_t BatchTransfer::checkWidth() const {
    // Per code: its type, length and up to 66 characters in the execution; ", ?" in the text.
    const std::size_t bytes = session_.MaxStatementBytes();
    const std::size_t fits = bytes > 400 ? (bytes - 200) / 72 : 1;
    return std::max<std::size_t>(1, std::min(width_, fits));
}

void BatchTransfer::check(std::size_t first, std::size_t count) {
    // One prepared form for every batch on a link: the codes, padded with the first one.
    const std::size_t width = checkWidth();
    query_.Close();
    query_.SetText(SqlTexts::BatchVerifica(width));
    for (std::size_t i = 0; i < width; ++i)
        query_.SetParam(i, Kind::Number, codes_[first + (i < count ? i : 0)]);
    query_.Open();
    existing_.clear();
    for (; !query_.Eof(); query_.Next())
        existing_.push_back(CodeOf(query_.FieldText(0)));
    query_.Close();
    std::sort(existing_.begin(), existing_.end());
}

void BatchTransfer::confirmOwn(std::size_t first, std::size_t count) {
    // A cluster's locks hold on their own node only, and another node's writer may have stored
    // a code of this batch through another node in the meantime: a row counts as this
    // program's only where the committed row carries this row's name.
    const std::vector<Row>& rows = *rows_;
    const std::size_t width = checkWidth();
    std::vector<std::string> named;
    for (std::size_t done = 0; done < count; done += width) {
        const std::size_t part = std::min(width, count - done);
        query_.Close();
        query_.SetText(SqlTexts::BatchNames(width));
        for (std::size_t i = 0; i < width; ++i)
            query_.SetParam(i, Kind::Number, codes_[first + done + (i < part ? i : 0)]);
        query_.Open();
        named.clear();
        for (; !query_.Eof(); query_.Next())
            named.push_back(CodeOf(query_.FieldText(0)) + '\t' + query_.FieldText(1));
        query_.Close();
        std::sort(named.begin(), named.end());
        for (std::size_t i = first + done; i < first + done + part; ++i)
            if (isNew_[i] &&
                !std::binary_search(named.begin(), named.end(), codes_[i] + '\t' + rows[i][Nome]))
                isNew_[i] = 0;
    }
}

bool BatchTransfer::inCatalogue(const std::string& code) const {
    return std::binary_search(existing_.begin(), existing_.end(), code);
}

BatchTransfer::Settled BatchTransfer::unit(std::size_t first, std::size_t available) {
    // A lost link or a conflict (in a check, an insert or the commit) sends the unit again
    // from its first check: a row a lost insert may have stored is then in the catalogue and
    // reported as existing, never as inserted.
    return recovery_.Retry(stop_, [&](int attempt) {
        CatalogueUnit unit(session_, CatalogueUnit::Kind::Batch);
        const std::size_t count = std::min(available, UnitRows());
        const std::size_t step = checkWidth();
        std::size_t settled = 0;
        while (settled < count) {
            const std::size_t part = std::min(step, count - settled);
            check(first + settled, part);
            const std::size_t done = insertAndReconcile(first + settled, part, attempt);
            if (done == kUnitUndone)
                return Settled{0, count}; // rolled back, the unit's earlier batches with it
            settled += done;
            if (done < part)
                break;
        }
        unit.Commit();
        if (c_.dbPlimsa.OnCluster())
            confirmOwn(first, settled);
        report(first, settled);
        return Settled{settled, count};
    });
}

std::size_t BatchTransfer::insertAndReconcile(std::size_t first, std::size_t count, int attempt) {
    const std::vector<Row>& rows = *rows_;
    std::fill_n(isNew_.begin() + static_cast<std::ptrdiff_t>(first), count, 0);
    std::unordered_set<std::string> fresh;
    insert_.Clear();
    Row sent;
    std::size_t n = count;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = first + k;
        isNew_[i] = !inCatalogue(codes_[i]) && fresh.insert(codes_[i]).second;
        if (!isNew_[i])
            continue;
        // A new product with a price that is not a number fails at its insert, after its check
        // and its "TENTANDO" line: the per-row way does exactly that.
        if (!NumberText::isNumber(rows[i][Compra]) || !NumberText::isNumber(rows[i][Venda])) {
            isNew_[i] = 0;
            n = k;
            break;
        }
        sent = rows[i];
        sent[Cod] = codes_[i];
        insert_.AddRow(sent.data());
    }
    if (insert_.Rows() == 0)
        return n;
    insert_.SetMaxBytes(session_.MaxStatementBytes());
    std::uint64_t stored = 0;
    try {
        stored = insert_.Execute();
    } catch (const DatabaseError& e) {
        // A lost link or a conflict: the unit is sent again. So is a duplicate key the first
        // time: on a cluster the check's locks hold on its own node only, so another node's
        // writer may have stored a code meanwhile; sent again, the check sees it.
        if (CatalogueRecovery::LinkLoss(e) ||
            (CatalogueRecovery::Conflict(e) && (e.Code() != ER_DUP_ENTRY || attempt == 1)))
            throw;
        // On a cluster the check's locks hold on its own node only: a code now there may be
        // another node's writer's. Nothing of the unit is kept or reported; its first row goes
        // the per-row way (which fails there as alone, or settles it) and the rest follow in
        // the next unit.
        if (c_.dbPlimsa.OnCluster())
            return kUnitUndone;
        // Refused at one of its rows. No other writer can have added these codes since the
        // check, so those now there are this insert's (none where the refusal undid the
        // statement); the per-row way takes the first one missing and fails there as alone.
        check(first, n);
        for (std::size_t k = 0; k < n; ++k)
            if (isNew_[first + k] && !inCatalogue(codes_[first + k]))
                return k;
        throw; // everything stored, yet refused: nothing to hand on
    }
    if (stored != insert_.Rows()) {
        // Not what was sent, which the locks rule out: a row this program cannot account for
        // is reported as existing, never as inserted.
        std::fill_n(isNew_.begin() + static_cast<std::ptrdiff_t>(first), count, 0);
    }
    return n;
}

void BatchTransfer::report(std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i)
        report_.Whole((*rows_)[i], !isNew_[i]);
}
