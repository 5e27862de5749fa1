/*
 * Runs a statement through the client library's prepared-statement calls and hands its rows back
 * as text. The calls go in order: Prepare, Execute, then, where ReturnsRows() is true,
 * StoreResult, after which Value can be asked for a stored row. The first such Value copies the
 * whole result into data_ and null_, and later ones read those copies. FreeResult empties them,
 * and Prepare calls it before it replaces the handle.
 */
#include "platform/db/PreparedStatement.h"

#include "platform/db/DatabaseError.h"
#include "platform/db/RaiseDatabaseError.h"
#include "platform/text/NumberText.h"

#include <charconv>

void PreparedStatement::raise() const {
    RaiseDatabaseError(mysql_stmt_errno(stmt_.get()), mysql_stmt_error(stmt_.get()));
}

void PreparedStatement::Prepare(MYSQL* link, std::uint64_t generation, const std::string& text) {
    // The same text on a reopened link still needs a new handle, hence the generation: 4 against 5
    // prepares again. On this early return a stored result is left as it was.
    if (stmt_ && generation_ == generation && text_ == text)
        return;
    // A new text or a new link: the old prepared form goes (closing it costs no round trip).
    FreeResult();
    text_.clear();
    meta_.reset();
    stmt_.reset(mysql_stmt_init(link));
    if (!stmt_)
        RaiseDatabaseError(mysql_errno(link), mysql_error(link));
    if (mysql_stmt_prepare(stmt_.get(), text.data(), text.size()) != 0) {
        // Code and message are copied first, since closing the handle frees the memory that holds
        // the error text. With stmt_ null again, the next Prepare cannot take the failed handle
        // for a ready one.
        const unsigned code = mysql_stmt_errno(stmt_.get());
        const std::string message = mysql_stmt_error(stmt_.get());
        stmt_.reset();
        RaiseDatabaseError(code, message.c_str());
    }
    generation_ = generation;
    text_ = text;
    // Null for a statement that yields no result set, such as an UPDATE; ReturnsRows, Fields and
    // FieldCount rest on that.
    meta_.reset(mysql_stmt_result_metadata(stmt_.get()));
}

void PreparedStatement::Execute(std::vector<Param>& params, std::size_t count,
                                const std::string& owner) {
    MYSQL_STMT* stmt = stmt_.get();
    const unsigned long expected = mysql_stmt_param_count(stmt);
    if (count != expected)
        throw DatabaseError(owner + ": the statement has " + std::to_string(expected) +
                            " parameters, " + std::to_string(count) + " given");
    // The client library copies the binds into the statement: held for this call only, so a
    // wide statement (a check of thousands of codes) does not keep a second copy.
    std::vector<MYSQL_BIND> binds(count, MYSQL_BIND{});
    // Each bind with a value points into its Param (sent and length), so params must stay
    // unchanged until the execute below has read them.
    for (std::size_t i = 0; i < count; ++i) {
        Param& p = params[i];
        MYSQL_BIND& b = binds[i];
        if (p.kind == Kind::Null) {
            b.buffer_type = MYSQL_TYPE_NULL;
            continue;
        }
        if (p.kind == Kind::Number) {
            // Exact decimal text: 64-bit codes and prices keep every digit.
            NumberText::toDecimal(p.value, p.sent);
            b.buffer_type = MYSQL_TYPE_NEWDECIMAL;
        } else {
            p.sent = p.value;
            b.buffer_type = MYSQL_TYPE_STRING;
        }
        p.length = p.sent.size();
        b.buffer = p.sent.data();
        b.buffer_length = p.length;
        b.length = &p.length;
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0)
        raise();
    if (mysql_stmt_execute(stmt) != 0)
        raise();
}

std::uint64_t PreparedStatement::StoreResult() {
    if (mysql_stmt_store_result(stmt_.get()) != 0)
        raise();
    stored_ = true;
    rows_ = mysql_stmt_num_rows(stmt_.get());
    return rows_;
}

void PreparedStatement::FreeResult() {
    if (stmt_)
        mysql_stmt_free_result(stmt_.get());
    stored_ = false;
    rows_ = 0;
    loaded_ = false;
    data_.clear();
    null_.clear();
}

const MYSQL_FIELD* PreparedStatement::Fields() const {
    return meta_ ? mysql_fetch_fields(meta_.get()) : nullptr;
}

unsigned PreparedStatement::FieldCount() const {
    return meta_ ? mysql_num_fields(meta_.get()) : 0;
}

std::string PreparedStatement::FloatText(MYSQL_STMT* stmt, unsigned col, bool single) const {
    float f = 0;
    double d = 0;
    MYSQL_BIND bind{};
    bind.buffer_type = single ? MYSQL_TYPE_FLOAT : MYSQL_TYPE_DOUBLE;
    bind.buffer = single ? static_cast<void*>(&f) : static_cast<void*>(&d);
    if (mysql_stmt_fetch_column(stmt, &bind, col, 0) != 0)
        raise();
    char text[64];
    // The float overload matters: 0.1 stored as a FLOAT gives "0.1", while widened to double it
    // would print 0.10000000149011612. The shortest form of either type fits in 64 characters.
    const std::to_chars_result r = single ? std::to_chars(text, text + sizeof text, f)
                                          : std::to_chars(text, text + sizeof text, d);
    return std::string(text, r.ptr);
}

void PreparedStatement::loadRows() const {
    if (loaded_)
        return;
    // Fetched only when a value is asked for: the existence check needs the row count alone.
    MYSQL_STMT* stmt = stmt_.get();
    const unsigned n = FieldCount();
    const MYSQL_FIELD* fields = Fields();
    // The binds get no buffers, so a fetch reports only each column's length and NULL flag, and
    // truncation is the expected answer. Each value is then read by itself at its exact size.
    std::vector<MYSQL_BIND> out(n);
    std::vector<unsigned long> lengths(n);
    std::vector<my_bool> nulls(n);
    for (unsigned i = 0; i < n; ++i) {
        out[i].buffer_type = MYSQL_TYPE_STRING;
        out[i].length = &lengths[i];
        out[i].is_null = &nulls[i];
    }
    if (mysql_stmt_bind_result(stmt, out.data()) != 0)
        raise();
    mysql_stmt_data_seek(stmt, 0);
    for (std::uint64_t r = 0; r < rows_; ++r) {
        const int rc = mysql_stmt_fetch(stmt);
        if (rc != 0 && rc != MYSQL_DATA_TRUNCATED)
            raise();
        std::vector<std::string> values(n);
        std::vector<bool> isNull(n);
        for (unsigned i = 0; i < n; ++i) {
            isNull[i] = nulls[i];
            if (nulls[i])
                continue;
            if (fields[i].type == MYSQL_TYPE_FLOAT || fields[i].type == MYSQL_TYPE_DOUBLE) {
                // The client library writes a float with six digits: its shortest text that
                // reads back as the same value is written here instead.
                values[i] = FloatText(stmt, i, fields[i].type == MYSQL_TYPE_FLOAT);
                continue;
            }
            // An empty string stays as made above with isNull false, so Value returns a pointer to
            // "" and not nullptr.
            if (lengths[i] == 0)
                continue;
            values[i].resize(lengths[i]);
            MYSQL_BIND col{};
            col.buffer_type = MYSQL_TYPE_STRING;
            col.buffer = values[i].data();
            col.buffer_length = lengths[i];
            if (mysql_stmt_fetch_column(stmt, &col, i, 0) != 0)
                raise();
        }
        data_.push_back(std::move(values));
        null_.push_back(std::move(isNull));
    }
    loaded_ = true;
}

// A row past the end gives nullptr too: with rows_ 3, row 3 does. `col` is not checked and must be
// below FieldCount(). The pointer holds until FreeResult clears data_.
const std::string* PreparedStatement::Value(std::uint64_t row, unsigned col) const {
    if (!stored_ || row >= rows_)
        return nullptr;
    loadRows();
    return null_[row][col] ? nullptr : &data_[row][col];
}

void PreparedStatement::Release() {
    // Goes first, while the handle whose result it frees still exists.
    FreeResult();
    meta_.reset();
    stmt_.reset();
    text_.clear();
}
