#include "engine/BatchTransfer.h"

#include "engine/CatalogueRecovery.h"
#include "engine/CatalogueSession.h"
#include "engine/CatalogueUnit.h"
#include "engine/Connections.h"
#include "engine/RowReport.h"
#include "engine/RowTransfer.h"
#include "engine/SqlTexts.h"
#include "engine/StopPoint.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/TmySQLDatabase.h"
#include "platform/text/InvalidValue.h"
#include "platform/text/NumberText.h"
#include "platform/text/StoredCode.h"

#include <mariadb/mysqld_error.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_set>

using namespace ProductRow;

namespace {
// A price the insert can carry: a number within the range any column could hold ("1e1001" is
// a number, yet refused before it is sent).
bool Sendable(const std::string& price) {
    thread_local std::string decimal;
    try {
        NumberText::toDecimal(price, decimal);
        return true;
    } catch (const InvalidValue&) {
        return false;
    }
}
} // namespace

BatchTransfer::BatchTransfer(Connections& c, CatalogueSession& session, RowReport& report,
                             RowTransfer& perRow, const StopPoint& stop,
                             CatalogueRecovery& recovery)
    : c_(c), session_(session), report_(report), perRow_(perRow), stop_(stop), recovery_(recovery),
      insert_("qryInsert", c.dbPlimsa, SqlTexts::kInsert,
              std::vector<Kind>(kKinds.begin(), kKinds.end())) {
}

BatchTransfer::~BatchTransfer() = default;

namespace {
// Codes one check carries at most: a prepared statement takes 65535 placeholders.
constexpr std::size_t kMostCodes = 65535;
// The narrowest check: small units share one prepared form.
constexpr std::size_t kLeastCheckPlaces = 64;

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// `done` rows stored, then the outcome of the rows after them.
std::optional<std::size_t> StoredThen(std::size_t done, std::optional<std::size_t> rest) {
    if (!rest)
        return std::nullopt;
    return done + *rest;
}
} // namespace

void BatchTransfer::Transfer(const std::vector<Row>& rows, std::size_t n, std::size_t bytes) {
    rows_ = &rows;
    // The next units' rows follow these rows' size, so that long texts make shorter units.
    sizer_.Measure(n, bytes);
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

std::size_t BatchTransfer::mostCheckCodes() const {
    // Per code: its type, length and up to 66 characters in the execution; ", ?" in the text.
    const std::size_t bytes = session_.MaxStatementBytes();
    const std::size_t fits = bytes > 400 ? (bytes - 200) / 72 : 1;
    return std::clamp<std::size_t>(fits, 1, kMostCodes);
}

TmySQLQuery& BatchTransfer::checkQuery(std::size_t places, bool names) {
    std::unique_ptr<TmySQLQuery>& q = checks_[{places, names}];
    if (!q) {
        q = std::make_unique<TmySQLQuery>("qryVerifica", c_.dbPlimsa);
        q->SetText(names ? SqlTexts::BatchNames(places) : SqlTexts::BatchVerifica(places));
    }
    return *q;
}

void BatchTransfer::check(const std::vector<std::size_t>& rows, bool names) {
    existing_.clear();
    const std::size_t most = mostCheckCodes();
    for (std::size_t done = 0; done < rows.size(); done += most) {
        const std::size_t part = std::min(most, rows.size() - done);
        // A few prepared forms per link, a power of two codes wide, the places left over null:
        // units of every size share them, and none is prepared again per unit.
        const std::size_t places = std::min(most, std::bit_ceil(std::max(part, kLeastCheckPlaces)));
        TmySQLQuery& q = checkQuery(places, names);
        q.Close();
        for (std::size_t i = 0; i < part; ++i)
            q.SetParam(i, Kind::Number, codes_[rows[done + i]]);
        for (std::size_t i = part; i < places; ++i)
            q.SetParam(i, Kind::Null, {});
        q.Open();
        // The server matched a text codprod as a binary float, so a neighbouring code may
        // come back: each stored code is read in full and kept as the code it is.
        for (; !q.Eof(); q.Next()) {
            q.FieldRaw(0, stored_);
            existing_.push_back(StoredCode::Of(session_.CodeColumn(), stored_));
            if (names)
                existing_.back() += '\t' + q.FieldText(1);
        }
        q.Close();
    }
    std::sort(existing_.begin(), existing_.end());
}

void BatchTransfer::confirmOwn(std::size_t first, std::size_t count) {
    // A cluster's locks hold on their own node only, and another node's writer may have stored
    // a code of this unit through another node in the meantime: a row counts as this
    // program's only where the committed row carries this row's name.
    asked_.clear();
    for (std::size_t i = first; i < first + count; ++i)
        if (isNew_[i])
            asked_.push_back(i);
    if (asked_.empty())
        return;
    check(asked_, true);
    for (const std::size_t i : asked_)
        if (!std::binary_search(existing_.begin(), existing_.end(),
                                codes_[i] + '\t' + (*rows_)[i][Nome]))
            isNew_[i] = 0;
}

bool BatchTransfer::inCatalogue(const std::string& code) const {
    return std::binary_search(existing_.begin(), existing_.end(), code);
}

BatchTransfer::Settled BatchTransfer::unit(std::size_t first, std::size_t available) {
    // A lost link or a conflict (in the check, the insert or the commit) sends the unit again
    // from its check: a row a lost insert may have stored is then in the catalogue and
    // reported as existing, never as inserted.
    return recovery_.Retry(stop_, [&](int attempt) {
        const Clock::time_point began = Clock::now();
        CatalogueUnit unit(session_, CatalogueUnit::Kind::Batch);
        const std::size_t count = std::min(available, UnitRows());
        all_.resize(count);
        std::iota(all_.begin(), all_.end(), first);
        check(all_);
        const std::optional<std::size_t> reconciled = insertAndReconcile(first, count, attempt);
        if (!reconciled)
            return Settled{0, count}; // rolled back as the unit goes
        const std::size_t settled = *reconciled;
        const Clock::time_point committing = Clock::now();
        unit.Commit();
        // Only a full unit tells what rows cost: a table's last few rows are mostly round trips.
        if (settled == count && count == UnitRows()) {
            sizer_.SetRoundTrip(session_.RoundTripSeconds());
            sizer_.Learn(count, SecondsSince(began), SecondsSince(committing),
                         session_.Transactional());
        }
        if (c_.dbPlimsa.OnCluster())
            confirmOwn(first, settled);
        report(first, settled);
        return Settled{settled, count};
    });
}

std::optional<std::size_t> BatchTransfer::insertAndReconcile(std::size_t first, std::size_t count,
                                                             int attempt) {
    const std::vector<Row>& rows = *rows_;
    std::fill_n(isNew_.begin() + static_cast<std::ptrdiff_t>(first), count, 0);
    std::unordered_set<std::string_view> seen;
    seen.reserve(count);
    fresh_.clear();
    std::size_t n = count;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = first + k;
        // A code codprod cannot hold exactly fails per row, whatever the check found for it.
        if (!StoredCode::Holds(session_.CodeColumn(), codes_[i])) {
            n = k;
            break;
        }
        isNew_[i] = !inCatalogue(codes_[i]) && seen.insert(codes_[i]).second;
        if (!isNew_[i])
            continue;
        // A new product with a price that is not a number fails at its insert, after its check
        // and its "TENTANDO" line: the per-row way does exactly that.
        if (!Sendable(rows[i][Compra]) || !Sendable(rows[i][Venda])) {
            isNew_[i] = 0;
            n = k;
            break;
        }
        fresh_.push_back(i);
    }
    if (fresh_.empty())
        return n;
    const std::optional<std::size_t> stored = insertNew(0, fresh_.size(), attempt);
    if (!stored)
        return std::nullopt;
    // The row the server refused goes the per-row way, after the rows before it.
    return *stored < fresh_.size() ? fresh_[*stored] - first : n;
}

std::optional<std::size_t> BatchTransfer::insertNew(std::size_t from, std::size_t to, int attempt) {
    const std::vector<Row>& rows = *rows_;
    insert_.Clear();
    // The rows' own strings, the code as checked: nothing is copied.
    std::array<const std::string*, std::tuple_size_v<Row>> sent{};
    for (std::size_t j = from; j < to; ++j) {
        const Row& row = rows[fresh_[j]];
        for (std::size_t c = 0; c < sent.size(); ++c)
            sent[c] = &row[c];
        sent[Cod] = &codes_[fresh_[j]];
        insert_.AddRow(sent.data());
    }
    insert_.SetMaxBytes(session_.MaxStatementBytes());
    try {
        if (insert_.Execute() != to - from) {
            // Not what was sent, which the locks rule out: a row this program cannot account
            // for is reported as existing, never as inserted.
            for (std::size_t j = from; j < to; ++j)
                isNew_[fresh_[j]] = 0;
        }
        return to - from;
    } catch (const DatabaseError& e) {
        // The client library's own error (not supported, out of memory, a packet too large, a
        // lost link) is no row the server refused: halving would only repeat it. A lost link
        // sends the unit again; any other ends the run, naming it.
        if (e.ClientSide())
            throw;
        // A lost link or a conflict: the unit is sent again. So is a duplicate key the first
        // time: on a cluster the check's locks hold on its own node only, so another node's
        // writer may have stored a code meanwhile; sent again, the check sees it.
        if (CatalogueRecovery::LinkLoss(e) ||
            (CatalogueRecovery::Conflict(e) && (e.Code() != ER_DUP_ENTRY || attempt == 1)))
            throw;
        // On a cluster a code now there may be another node's writer's. Nothing of the unit is
        // kept or reported; its first row goes the per-row way (which fails there as alone, or
        // settles it) and the rest follow in the next unit.
        if (c_.dbPlimsa.OnCluster())
            return std::nullopt;
        // Refused at one of its rows. No other writer can have added these codes since the
        // check, so those now there are this insert's: the parts sent before the refused one,
        // or on a table without transactions the rows before the refused row; a transactional
        // table undoes a refused part whole.
        asked_.assign(fresh_.begin() + static_cast<std::ptrdiff_t>(from),
                      fresh_.begin() + static_cast<std::ptrdiff_t>(to));
        check(asked_);
        std::size_t kept = from;
        while (kept < to && inCatalogue(codes_[fresh_[kept]]))
            ++kept;
        if (kept == to)
            throw; // everything stored, yet refused: nothing to hand on
        if (kept > from)
            return StoredThen(kept - from, insertNew(kept, to, attempt));
        if (to - from == 1)
            return 0; // the refused row itself
        // Nothing stored: halves, until the row the server refuses is alone, so a refusal at
        // the end of a long unit costs a few statements, not one per row before it.
        const std::size_t mid = from + (to - from) / 2;
        const std::optional<std::size_t> lead = insertNew(from, mid, attempt);
        if (!lead || *lead < mid - from)
            return lead;
        return StoredThen(mid - from, insertNew(mid, to, attempt));
    }
}

void BatchTransfer::report(std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i)
        report_.Whole((*rows_)[i], !isNew_[i]);
}
