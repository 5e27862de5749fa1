#include "platform/TmySQLBatch.h"

#include "platform/TmySQLDatabase.h"

TmySQLBatch::TmySQLBatch(std::string name, TmySQLDatabase& database,
                         std::function<std::string(std::size_t)> manyRows,
                         std::vector<PreparedStatement::Kind> kinds)
    : name_(std::move(name)), db_(database), manyRows_(std::move(manyRows)),
      kinds_(std::move(kinds)) {
    db_.Attach(this);
}

TmySQLBatch::~TmySQLBatch() {
    LinkClosing();
    db_.Detach(this);
}

void TmySQLBatch::LinkClosing() {
    stmt_.Release();
}

void TmySQLBatch::AddRow(const std::string* values) {
    const std::size_t columns = kinds_.size();
    if (values_.size() < (rows_ + 1) * columns)
        values_.resize((rows_ + 1) * columns);
    for (std::size_t c = 0; c < columns; ++c) {
        PreparedStatement::Param& p = values_[rows_ * columns + c];
        p.kind = kinds_[c];
        p.value = values[c];
    }
    ++rows_;
}

std::uint64_t TmySQLBatch::Execute() {
    if (rows_ == 0)
        return 0;
    const std::size_t columns = kinds_.size();
    // Each row's share of a statement: its values, their lengths and types, its placeholders.
    auto rowBytes = [&](std::size_t r) {
        std::size_t bytes = 40 + columns * 16;
        for (std::size_t c = 0; c < columns; ++c)
            bytes += values_[r * columns + c].value.size();
        return bytes;
    };
    std::uint64_t affected = 0;
    for (std::size_t first = 0; first < rows_;) {
        std::size_t count = 0, bytes = 0;
        while (first + count < rows_ &&
               (count == 0 || maxBytes_ == 0 || bytes + rowBytes(first + count) <= maxBytes_))
            bytes += rowBytes(first + count++);
        affected += db_.Statement([&] { return executeRows(db_.Link(), first, count); });
        first += count;
    }
    return affected;
}

std::uint64_t TmySQLBatch::executeRows(MYSQL* link, std::size_t first, std::size_t count) {
    // One prepared form per row count and link; a full batch's is reused batch after batch, and
    // its text is written only when it must be prepared.
    if (preparedRows_ != count) {
        text_ = manyRows_(count);
        preparedRows_ = count;
    }
    stmt_.Prepare(link, db_.Generation(), text_);
    const std::size_t columns = kinds_.size();
    std::vector<PreparedStatement::Param>* values = &values_;
    if (first != 0 || count != rows_) {
        chunk_.assign(values_.begin() + static_cast<std::ptrdiff_t>(first * columns),
                      values_.begin() + static_cast<std::ptrdiff_t>((first + count) * columns));
        values = &chunk_;
    }
    stmt_.Execute(*values, count * columns, name_);
    const std::uint64_t affected = mysql_stmt_affected_rows(stmt_.Handle());
    stmt_.FreeResult();
    return affected;
}
