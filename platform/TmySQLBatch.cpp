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
    MYSQL* link = db_.Link();
    // One prepared form per row count and link; a full batch's is reused batch after batch, and
    // its text is written only when it must be prepared.
    if (preparedRows_ != rows_) {
        text_ = manyRows_(rows_);
        preparedRows_ = rows_;
    }
    stmt_.Prepare(link, db_.Generation(), text_);
    stmt_.Execute(values_, rows_ * kinds_.size(), name_);
    const std::uint64_t affected = mysql_stmt_affected_rows(stmt_.Handle());
    stmt_.FreeResult();
    return affected;
}
