// The batched form of the product transfer: per batch of staged rows, one check of all its
// codes and one insert of its new products, which adds each only where its code is still
// missing so that another client's insert between the two never makes a duplicate. What the
// operator and the catalogue see is exactly what the per-row form gives: rows are reported one
// by one once the batch's statements have succeeded, and a row that would fail (a code or
// price that is not a number, an insert the server refuses) is reached the per-row way, so it
// fails with the same error at the same step.

#include "engine/ImportEngine.h"

#include "engine/TransferStatements.h"
#include "platform/DatabaseError.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <unordered_set>

using namespace TransferStatements;

void ImportEngine::prepareCatalogueSession() {
    // Once per link: the session's mode and packet limit.
    // A multi-row insert into a table without transactions (MyISAM) stores a bad value of a
    // later row clipped, with a warning, under STRICT_TRANS_TABLES; STRICT_ALL_TABLES makes it
    // fail there as a single-row insert does. For one-row statements the two are the same.
    if (c_.dbPlimsa.Generation() == modeGeneration_ && c_.dbPlimsa.Connected())
        return;
    batchQuery_.Close();
    batchQuery_.SetText("select @@session.sql_mode as m, @@session.max_allowed_packet as p");
    batchQuery_.Open();
    const std::string mode = batchQuery_.FieldText(0);
    // A batch bigger than the server takes in one packet goes in parts, with room to spare.
    batchInsert_.SetMaxBytes(std::stoull(batchQuery_.FieldText(1)) / 4 * 3);
    batchQuery_.Close();
    if (mode.find("STRICT_TRANS_TABLES") != std::string::npos &&
        mode.find("STRICT_ALL_TABLES") == std::string::npos) {
        batchQuery_.SetText(
            "set session sql_mode = concat(@@session.sql_mode, ',STRICT_ALL_TABLES')");
        batchQuery_.ExecSQL();
    }
    modeGeneration_ = c_.dbPlimsa.Generation();
}

void ImportEngine::queryExisting(std::size_t n, bool names) {
    // One prepared form for every batch: the codes, padded with the first one.
    const std::size_t width = static_cast<std::size_t>(batchRows_);
    std::string text = names ? kBatchNamesPrefix : kBatchVerificaPrefix;
    for (std::size_t i = 0; i < width; ++i)
        text += i ? ", ?" : "?";
    batchQuery_.Close();
    batchQuery_.SetText(text + ")");
    for (std::size_t i = 0; i < width; ++i)
        batchQuery_.SetParam(i, Kind::Number, codes_[i < n ? i : 0]);
    batchQuery_.Open();
    existing_.clear();
    for (; !batchQuery_.Eof(); batchQuery_.Next()) {
        existing_.push_back(batchQuery_.FieldText(0));
        if (names)
            existing_.back().append("\t").append(batchQuery_.FieldText(1));
    }
    batchQuery_.Close();
    std::sort(existing_.begin(), existing_.end());
}

void ImportEngine::transferBatch(std::size_t n) {
    codes_.resize(std::max(codes_.size(), n));
    isNew_.assign(n, 0);
    // Rows from `perRow` on go the per-row way: the first whose code is not a whole number fails
    // there just as it does alone.
    std::size_t perRow = n;
    for (std::size_t i = 0; i < n; ++i) {
        try {
            NumberText::toProductCode(batch_[i][Cod], codes_[i]);
        } catch (const DatabaseError&) {
            perRow = i;
            break;
        }
    }
    std::size_t reported = 0; // rows [0, reported) are done and reported
    if (perRow > 0) {
        auto inCatalogue = [&](const std::string& code) {
            return std::binary_search(existing_.begin(), existing_.end(), code);
        };
        const std::size_t checked = perRow;
        // A lost link or a conflict sends the batch again from its check: a row the failed
        // insert may have stored is then in the catalogue and reported as existing.
        for (int attempt = 1;; ++attempt) {
            try {
                perRow = checked;
                sendBatch(perRow, inCatalogue);
                break;
            } catch (const DatabaseError& e) {
                recovery_.Recover(e, attempt, stop_);
            }
        }
        for (; reported < perRow; ++reported)
            reportRow(batch_[reported], !isNew_[reported]);
    }
    for (std::size_t i = reported; i < n; ++i) {
        if (i > reported)
            stopPoint();
        transferRow(batch_[i]);
    }
}

void ImportEngine::sendBatch(std::size_t& perRow,
                             const std::function<bool(const std::string&)>& inCatalogue) {
    prepareCatalogueSession();
    queryExisting(perRow);
    std::unordered_set<std::string> fresh;
    batchInsert_.Clear();
    std::array<std::string, 9> sent;
    for (std::size_t i = 0; i < perRow; ++i) {
        isNew_[i] = !inCatalogue(codes_[i]) && fresh.insert(codes_[i]).second;
        if (!isNew_[i])
            continue;
        // A new product with a price that is not a number fails at its insert, after its
        // check and its "TENTANDO" line: the per-row way does exactly that.
        if (!NumberText::isNumber(batch_[i][Compra]) || !NumberText::isNumber(batch_[i][Venda])) {
            isNew_[i] = 0;
            perRow = i;
            break;
        }
        std::copy(batch_[i].begin(), batch_[i].end(), sent.begin());
        sent[Cod] = codes_[i];
        sent[8] = codes_[i];
        batchInsert_.AddRow(sent.data());
    }

    std::uint64_t stored = 0;
    bool refused = false;
    prepareCatalogueSession(); // again, should the check have needed a new link
    try {
        stored = batchInsert_.Execute();
    } catch (const DatabaseError& e) {
        // A lost link or a conflict: the caller sends the batch again.
        if (CatalogueRecovery::Retryable(e))
            throw;
        refused = true;
    }
    if (refused) {
        // The stored rows are a leading part of the new products. Report those, and let the
        // per-row way take the rest from the first one not stored, so the refusal comes
        // from the same statement at the same row as alone.
        queryExisting(perRow);
        std::size_t i = 0;
        for (; i < perRow; ++i)
            if (isNew_[i] && !inCatalogue(codes_[i]))
                break;
        perRow = i;
    } else if (stored != batchInsert_.Rows()) {
        // Another client added some of these codes after the check: those rows were left
        // out. A row counts as this program's only where the stored name is this row's and
        // the count of such rows matches what the server inserted; otherwise it is reported
        // as existing, so the inserted count never counts an insert that is not ours.
        queryExisting(perRow, true);
        std::vector<std::size_t> ours;
        for (std::size_t i = 0; i < perRow; ++i)
            if (isNew_[i] && std::binary_search(existing_.begin(), existing_.end(),
                                                codes_[i] + "\t" + batch_[i][Nome]))
                ours.push_back(i);
        for (std::size_t i = 0; i < perRow; ++i)
            if (isNew_[i] &&
                (ours.size() != stored || !std::binary_search(ours.begin(), ours.end(), i)))
                isNew_[i] = 0;
    }
}
