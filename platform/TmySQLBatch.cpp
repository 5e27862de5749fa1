/*
 * Collects rows as text and sends them through one prepared statement with array binding. AddRow
 * converts each value into a flat row-by-row store, Execute cuts the rows into runs that fit the
 * byte limit, and executeRows binds and sends one run. Execute leaves the rows in place, so Clear
 * must come before the next batch or the same rows go out again.
 */
#include "platform/TmySQLBatch.h"

#include "platform/DatabaseError.h"
#include "platform/NumberText.h"
#include "platform/RaiseDatabaseError.h"
#include "platform/TmySQLDatabase.h"

TmySQLBatch::TmySQLBatch(std::string name, TmySQLDatabase& database, std::string text,
                         std::vector<PreparedStatement::Kind> kinds)
    : LinkUser(database), name_(std::move(name)), db_(database), text_(std::move(text)),
      kinds_(std::move(kinds)) {
}

TmySQLBatch::~TmySQLBatch() {
    LinkClosing();
}

// Only the statement goes; the collected rows stay, and executeRows prepares again for the link it
// is given.
void TmySQLBatch::LinkClosing() {
    stmt_.Release();
}

void TmySQLBatch::AddRow(const std::string* values) {
    const std::size_t columns = kinds_.size();
    // The store grows but is not shrunk by Clear, so later batches reuse the strings and their
    // storage.
    if (values_.size() < (rows_ + 1) * columns)
        values_.resize((rows_ + 1) * columns);
    for (std::size_t c = 0; c < columns; ++c) {
        std::string& v = values_[rows_ * columns + c];
        if (kinds_[c] == PreparedStatement::Kind::Number)
            NumberText::toDecimal(values[c], v); // exact decimal text, checked before sending
        else
            v = values[c];
    }
    // Counted last: when toDecimal throws, the row is not part of the batch and the next AddRow
    // overwrites its slot.
    ++rows_;
}

std::uint64_t TmySQLBatch::Execute() {
    if (rows_ == 0)
        return 0;
    const std::size_t columns = kinds_.size();
    // Each row's share of an execution: per value its type, indicator, length and bytes.
    auto rowBytes = [&](std::size_t r) {
        std::size_t bytes = columns * 12;
        for (std::size_t c = 0; c < columns; ++c)
            bytes += values_[r * columns + c].size();
        return bytes;
    };
    const std::size_t statementBytes = 64 + text_.size();
    std::uint64_t affected = 0;
    for (std::size_t first = 0; first < rows_;) {
        std::size_t count = 0, bytes = statementBytes;
        // With a limit of 200, a start of 100 and rows of 40 bytes, two rows fit (180) and a third
        // (220) begins the next run. The first row is taken whatever its size, so the loop always
        // advances.
        while (first + count < rows_ &&
               (count == 0 || maxBytes_ == 0 || bytes + rowBytes(first + count) <= maxBytes_))
            bytes += rowBytes(first + count++);
        affected += db_.Statement(text_, [&] { return executeRows(db_.Link(), first, count); });
        first += count;
    }
    return affected;
}

std::uint64_t TmySQLBatch::executeRows(MYSQL* link, std::size_t first, std::size_t count) {
    stmt_.Prepare(link, db_.Generation(), text_);
    MYSQL_STMT* stmt = stmt_.Handle();
    const std::size_t columns = kinds_.size();
    // The library reads one bind per placeholder, so a shorter binds_ would be read past its end.
    if (mysql_stmt_param_count(stmt) != columns)
        throw DatabaseError(name_ + ": the statement has " +
                            std::to_string(mysql_stmt_param_count(stmt)) + " parameters, " +
                            std::to_string(columns) + " given");
    // Column-wise binding: per parameter, an array of pointers to the rows' values.
    pointers_.resize(columns);
    lengths_.resize(columns);
    binds_.assign(columns, MYSQL_BIND{});
    for (std::size_t c = 0; c < columns; ++c) {
        pointers_[c].resize(count);
        lengths_[c].resize(count);
        for (std::size_t r = 0; r < count; ++r) {
            // With 2 columns, first 3, r 1 and c 1 this is element (3 + 1) * 2 + 1 = 9. The binds
            // point straight into these strings, so values_ must not change until the execution is
            // over.
            std::string& v = values_[(first + r) * columns + c];
            pointers_[c][r] = v.data();
            lengths_[c][r] = v.size();
        }
        MYSQL_BIND& b = binds_[c];
        b.buffer_type = kinds_[c] == PreparedStatement::Kind::Number ? MYSQL_TYPE_NEWDECIMAL
                                                                     : MYSQL_TYPE_STRING;
        b.buffer = pointers_[c].data();
        b.length = lengths_[c].data();
    }
    // Tells the library that every bind holds an array of count values, not a single one.
    unsigned int size = static_cast<unsigned int>(count);
    auto fail = [&] { RaiseDatabaseError(mysql_stmt_errno(stmt), mysql_stmt_error(stmt)); };
    if (mysql_stmt_attr_set(stmt, STMT_ATTR_ARRAY_SIZE, &size) != 0 ||
        mysql_stmt_bind_param(stmt, binds_.data()) != 0)
        fail();
    if (mysql_stmt_execute(stmt) != 0)
        fail();
    const std::uint64_t affected = mysql_stmt_affected_rows(stmt);
    stmt_.FreeResult();
    return affected;
}
