#include "platform/db/TmySQLBatch.h"

#include "platform/db/DatabaseError.h"
#include "platform/db/RaiseDatabaseError.h"
#include "platform/db/TmySQLDatabase.h"
#include "platform/text/NumberText.h"

#include <algorithm>
#include <bit>

namespace {
// Placeholders one prepared statement may hold (their count travels in two bytes).
constexpr std::size_t kMostPlaceholders = 65535;
// What an execution carries besides its values: the command, statement id, flags, null map.
constexpr std::size_t kExecutionBytes = 64;
} // namespace

TmySQLBatch::TmySQLBatch(std::string name, TmySQLDatabase& database, std::string text,
                         std::vector<PreparedStatement::Kind> kinds)
    : LinkUser(database), name_(std::move(name)), db_(database), text_(std::move(text)),
      kinds_(std::move(kinds)) {
    for (const PreparedStatement::Kind k : kinds_)
        numberAt_.push_back(k == PreparedStatement::Kind::Number ? numberColumns_++ : kText);
}

TmySQLBatch::~TmySQLBatch() {
    LinkClosing();
}

void TmySQLBatch::LinkClosing() {
    stmt_.Release();
    widest_.Release();
    partial_.Release();
}

void TmySQLBatch::AddRow(const std::string* const* values) {
    const std::size_t columns = kinds_.size();
    if (texts_.size() < (rows_ + 1) * columns)
        texts_.resize((rows_ + 1) * columns);
    if (numbers_.size() < (rows_ + 1) * numberColumns_)
        numbers_.resize((rows_ + 1) * numberColumns_);
    for (std::size_t c = 0; c < columns; ++c) {
        if (numberAt_[c] == kText) {
            texts_[rows_ * columns + c] = values[c];
            continue;
        }
        // Exact decimal text, checked before sending.
        NumberText::toDecimal(*values[c], numbers_[rows_ * numberColumns_ + numberAt_[c]]);
    }
    ++rows_;
}

std::size_t TmySQLBatch::MostRowsPerStatement() const {
    return std::bit_floor(kMostPlaceholders / std::max<std::size_t>(1, kinds_.size()));
}

std::string TmySQLBatch::multiRowText(std::size_t rows) const {
    const std::string tuple = text_.substr(text_.rfind('('));
    std::string text;
    text.reserve(text_.size() + (rows - 1) * (tuple.size() + 2));
    text = text_;
    for (std::size_t r = 1; r < rows; ++r)
        text.append(", ").append(tuple);
    return text;
}

std::size_t TmySQLBatch::rowBytes(std::size_t r) const {
    // Each row's share of an execution: per value its type, indicator, length and bytes.
    const std::size_t columns = kinds_.size();
    std::size_t bytes = columns * 12;
    for (std::size_t c = 0; c < columns; ++c)
        bytes += value(r, c).size();
    return bytes;
}

std::uint64_t TmySQLBatch::Execute() {
    if (rows_ == 0)
        return 0;
    db_.Link(); // what the server can do is known once a link is open
    const bool bulk = db_.Server().bulkExecution;
    // Bulk: the one-row text is sent once. Multi-row: the text grows by a row of placeholders
    // per row, and must fit in a packet as the values must.
    const std::size_t tupleBytes = bulk ? 0 : text_.size() - text_.rfind('(') + 2;
    const std::size_t mostRows = bulk ? rows_ : MostRowsPerStatement();
    std::uint64_t affected = 0;
    for (std::size_t first = 0; first < rows_;) {
        std::size_t count = 0, bytes = kExecutionBytes + text_.size(), text = text_.size();
        while (first + count < rows_ && count < mostRows) {
            const std::size_t more = rowBytes(first + count);
            if (count > 0 && maxBytes_ != 0 &&
                (bytes + more > maxBytes_ || text + tupleBytes > maxBytes_))
                break;
            bytes += more;
            text += tupleBytes;
            ++count;
        }
        affected += db_.Statement(text_, [&] {
            return bulk ? executeBulk(db_.Link(), first, count)
                        : executeMultiRow(db_.Link(), first, count);
        });
        first += count;
    }
    return affected;
}

std::uint64_t TmySQLBatch::executeBulk(MYSQL* link, std::size_t first, std::size_t count) {
    stmt_.Prepare(link, db_.Generation(), text_);
    MYSQL_STMT* stmt = stmt_.Handle();
    const std::size_t columns = kinds_.size();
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
            const std::string& v = value(first + r, c);
            // Only read: the client library's array binding takes them as char*.
            pointers_[c][r] = const_cast<char*>(v.data());
            lengths_[c][r] = v.size();
        }
        MYSQL_BIND& b = binds_[c];
        b.buffer_type = kinds_[c] == PreparedStatement::Kind::Number ? MYSQL_TYPE_NEWDECIMAL
                                                                     : MYSQL_TYPE_STRING;
        b.buffer = pointers_[c].data();
        b.length = lengths_[c].data();
    }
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

std::uint64_t TmySQLBatch::executeMultiRow(MYSQL* link, std::size_t first, std::size_t count) {
    // The full width is one form for the link's life; a shorter part (a unit's last) gets its
    // own, prepared again only when its width changes.
    const bool widest = count == MostRowsPerStatement();
    PreparedStatement& form = widest ? widest_ : partial_;
    if (widest && widestText_.empty())
        widestText_ = multiRowText(count);
    form.Prepare(link, db_.Generation(), widest ? widestText_ : multiRowText(count));
    MYSQL_STMT* stmt = form.Handle();
    const std::size_t values = count * kinds_.size();
    if (mysql_stmt_param_count(stmt) != values)
        throw DatabaseError(name_ + ": the statement has " +
                            std::to_string(mysql_stmt_param_count(stmt)) + " parameters, " +
                            std::to_string(values) + " given");
    binds_.assign(values, MYSQL_BIND{});
    rowLengths_.resize(values);
    const std::size_t columns = kinds_.size();
    for (std::size_t i = 0; i < values; ++i) {
        const std::string& v = value(first + i / columns, i % columns);
        rowLengths_[i] = v.size();
        MYSQL_BIND& b = binds_[i];
        b.buffer_type = kinds_[i % kinds_.size()] == PreparedStatement::Kind::Number
                            ? MYSQL_TYPE_NEWDECIMAL
                            : MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(v.data()); // only read
        b.buffer_length = v.size();
        b.length = &rowLengths_[i];
    }
    auto fail = [&] { RaiseDatabaseError(mysql_stmt_errno(stmt), mysql_stmt_error(stmt)); };
    if (mysql_stmt_bind_param(stmt, binds_.data()) != 0 || mysql_stmt_execute(stmt) != 0)
        fail();
    const std::uint64_t affected = mysql_stmt_affected_rows(stmt);
    form.FreeResult();
    return affected;
}
