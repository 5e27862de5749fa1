/*
 * Runs one statement text at a time and gives its result as text, row by row. Without parameters
 * the text is sent as it is; with them it goes through a prepared statement that is kept for the
 * next run. Both routes fill the same active, end and field state, which the cursor and FieldText
 * then read, with preparedResult_ telling them where the rows are. Each run begins with Close, so
 * a new execution ends the previous result.
 */
#include "platform/TmySQLQuery.h"

#include "platform/DatabaseError.h"
#include "platform/NumberText.h"
#include "platform/TmySQLDatabase.h"
#include "platform/ValueText.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

TmySQLQuery::TmySQLQuery(std::string name, TmySQLDatabase& database)
    : name_(std::move(name)), db_(database) {
    db_.attach(this);
}

// The database must outlive this object, since its link and its list of users are still needed
// here.
TmySQLQuery::~TmySQLQuery() {
    Close();
    releaseLink();
    db_.detach(this);
}

// The row, length and field pointers lead into results owned elsewhere, so they are cleared along
// with them. The prepared statement, the text and the parameters stay, so the same statement can
// be run again without preparing it anew.
void TmySQLQuery::Close() {
    result_.reset();
    row_ = nullptr;
    lengths_ = nullptr;
    fields_ = nullptr;
    fieldCount_ = 0;
    if (preparedResult_ && stmt_)
        mysql_stmt_free_result(stmt_.get());
    preparedResult_ = false;
    preparedRows_ = 0;
    preparedLoaded_ = false;
    preparedData_.clear();
    preparedNull_.clear();
    preparedPos_ = 0;
    active_ = false;
    eof_ = true;
}

// Close comes first because it still needs stmt_ to free a stored result. preparedText_ may stay:
// prepared() tests stmt_ before comparing texts.
void TmySQLQuery::releaseLink() {
    Close();
    stmtMeta_.reset();
    stmt_.reset();
}

void TmySQLQuery::SetText(std::string_view text) {
    text_.assign(text);
    paramCount_ = 0; // the strings stay allocated for the next row's values
}

void TmySQLQuery::SetParam(std::size_t index, ParamKind kind, std::string_view value) {
    if (params_.size() <= index)
        params_.resize(index + 1);
    // The highest index set plus one, so the order of calls does not matter: setting 2 and then 0
    // gives 3.
    paramCount_ = std::max(paramCount_, index + 1);
    params_[index].kind = kind;
    params_[index].value.assign(value);
}

void TmySQLQuery::raiseFrom(MYSQL* link) const {
    throw DatabaseError::fromServer(mysql_errno(link), mysql_error(link));
}

void TmySQLQuery::raiseFrom(MYSQL_STMT* stmt) const {
    throw DatabaseError::fromServer(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
}

MYSQL_STMT* TmySQLQuery::prepared(MYSQL* link) {
    // The generation is compared as well as the text, because a statement belongs to the link it
    // was prepared on.
    if (stmt_ && stmtGeneration_ == db_.Generation() && preparedText_ == text_)
        return stmt_.get();
    // A new text or a new link: the old prepared form goes (closing it costs no round trip).
    preparedText_.clear();
    stmtMeta_.reset();
    stmt_.reset(mysql_stmt_init(link));
    if (!stmt_)
        raiseFrom(link);
    if (mysql_stmt_prepare(stmt_.get(), text_.data(), text_.size()) != 0) {
        // The error is copied before the reset, since its text lives in the statement being
        // closed.
        const DatabaseError e =
            DatabaseError::fromServer(mysql_stmt_errno(stmt_.get()), mysql_stmt_error(stmt_.get()));
        stmt_.reset();
        throw e;
    }
    stmtGeneration_ = db_.Generation();
    preparedText_ = text_;
    // Null for a statement that yields no columns; runPrepared uses this to tell whether there is
    // a result.
    stmtMeta_.reset(mysql_stmt_result_metadata(stmt_.get()));
    return stmt_.get();
}

void TmySQLQuery::bindParams(MYSQL_STMT* stmt) {
    const unsigned long expected = mysql_stmt_param_count(stmt);
    if (paramCount_ != expected)
        throw DatabaseError(name_ + ": the statement has " + std::to_string(expected) +
                            " parameters, " + std::to_string(paramCount_) + " given");
    binds_.assign(paramCount_, MYSQL_BIND{});
    for (std::size_t i = 0; i < paramCount_; ++i) {
        // The converted text goes into sent and leaves value as it was given. The bind points at
        // sent and length inside params_, so params_ must not be resized or changed before the
        // execution.
        Param& p = params_[i];
        MYSQL_BIND& b = binds_[i];
        if (p.kind == ParamKind::Number) {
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
    if (!binds_.empty() && mysql_stmt_bind_param(stmt, binds_.data()) != 0)
        raiseFrom(stmt);
}

void TmySQLQuery::runPrepared(bool wantResult) {
    MYSQL* link = db_.Link();
    MYSQL_STMT* stmt = prepared(link);
    bindParams(stmt);
    if (mysql_stmt_execute(stmt) != 0)
        raiseFrom(stmt);
    // This is known only after the execution, so a statement without a result has already run when
    // Open throws here.
    if (!wantResult || !stmtMeta_) {
        if (wantResult)
            throw DatabaseError(name_ + ": the statement returns no result");
        mysql_stmt_free_result(stmt);
        return;
    }
    // Brings all rows to the client, which makes the row count known and leaves the link free for
    // other statements.
    if (mysql_stmt_store_result(stmt) != 0)
        raiseFrom(stmt);
    preparedResult_ = true;
    preparedRows_ = mysql_stmt_num_rows(stmt);
    fields_ = mysql_fetch_fields(stmtMeta_.get());
    fieldCount_ = mysql_num_fields(stmtMeta_.get());
    active_ = true;
    eof_ = preparedRows_ == 0;
}

void TmySQLQuery::runText(bool wantResult) {
    MYSQL* link = db_.Link();
    if (mysql_real_query(link, text_.data(), text_.size()) != 0)
        raiseFrom(link);
    MYSQL_RES* res = mysql_store_result(link);
    // A null result with a column count means that fetching the rows failed; with no columns it is
    // a statement such as UPDATE that returns none.
    if (!res && mysql_field_count(link) != 0)
        raiseFrom(link);
    // Even an unwanted result has been read in full by now, as the link takes no new statement
    // while rows are pending.
    if (!wantResult) {
        if (res)
            mysql_free_result(res);
        return;
    }
    if (!res)
        throw DatabaseError(name_ + ": the statement returns no result");
    result_.reset(res);
    fields_ = mysql_fetch_fields(res);
    fieldCount_ = mysql_num_fields(res);
    active_ = true;
    First();
}

void TmySQLQuery::ExecSQL() {
    Close();
    if (paramCount_ == 0)
        runText(false);
    else
        runPrepared(false);
}

void TmySQLQuery::Open() {
    Close();
    if (paramCount_ == 0)
        runText(true);
    else
        runPrepared(true);
}

void TmySQLQuery::First() {
    if (!active_)
        return;
    if (preparedResult_) {
        preparedPos_ = 0;
        eof_ = preparedRows_ == 0;
        return;
    }
    // Rewinds the stored rows, so First also works after Next has moved on.
    mysql_data_seek(result_.get(), 0);
    row_ = mysql_fetch_row(result_.get());
    lengths_ = row_ ? mysql_fetch_lengths(result_.get()) : nullptr;
    eof_ = row_ == nullptr;
}

void TmySQLQuery::Next() {
    if (!active_ || eof_)
        return;
    if (preparedResult_) {
        // With three rows the position goes 0, 1, 2 and then 3, which sets the end; FieldText
        // brings that 3 back to the last row.
        if (++preparedPos_ >= preparedRows_)
            eof_ = true;
        return;
    }
    MYSQL_ROW next = mysql_fetch_row(result_.get());
    if (!next) {
        eof_ = true; // the last row stays current
        return;
    }
    row_ = next;
    lengths_ = mysql_fetch_lengths(result_.get());
}

std::uint64_t TmySQLQuery::RecordCount() const {
    if (!active_)
        return 0;
    return preparedResult_ ? preparedRows_ : mysql_num_rows(result_.get());
}

unsigned TmySQLQuery::FieldIndex(std::string_view column) const {
    for (unsigned i = 0; i < fieldCount_; ++i) {
        const MYSQL_FIELD& f = fields_[i];
        // The lengths are compared first because column need not end in a zero byte, and a mere
        // prefix must not match. Of several columns with the same name the first wins.
        if (f.name_length == column.size() &&
            strncasecmp(f.name, column.data(), column.size()) == 0)
            return i;
    }
    throw DatabaseError(name_ + ": Field '" + std::string(column) + "' not found");
}

void TmySQLQuery::loadPreparedRows() const {
    if (preparedLoaded_)
        return;
    // Fetched only when a value is asked for: the existence check needs the row count alone.
    MYSQL_STMT* stmt = stmt_.get();
    std::vector<MYSQL_BIND> out(fieldCount_);
    std::vector<unsigned long> lengths(fieldCount_);
    std::vector<my_bool> nulls(fieldCount_);
    for (unsigned i = 0; i < fieldCount_; ++i) {
        // No buffer is given, so each fetch reports just the length and null flag of a value; its
        // bytes are then read into a string of exactly that size.
        out[i].buffer_type = MYSQL_TYPE_STRING;
        out[i].length = &lengths[i];
        out[i].is_null = &nulls[i];
    }
    if (mysql_stmt_bind_result(stmt, out.data()) != 0)
        raiseFrom(stmt);
    mysql_stmt_data_seek(stmt, 0);
    for (std::uint64_t r = 0; r < preparedRows_; ++r) {
        const int rc = mysql_stmt_fetch(stmt);
        // Truncation is expected here, as the binds have no room for any data.
        if (rc != 0 && rc != MYSQL_DATA_TRUNCATED)
            raiseFrom(stmt);
        std::vector<std::string> values(fieldCount_);
        std::vector<bool> isNull(fieldCount_);
        for (unsigned i = 0; i < fieldCount_; ++i) {
            isNull[i] = nulls[i];
            // NULL and empty values both keep an empty string; isNull holds the difference.
            if (nulls[i] || lengths[i] == 0)
                continue;
            values[i].resize(lengths[i]);
            MYSQL_BIND col{};
            col.buffer_type = MYSQL_TYPE_STRING;
            col.buffer = values[i].data();
            col.buffer_length = lengths[i];
            if (mysql_stmt_fetch_column(stmt, &col, i, 0) != 0)
                raiseFrom(stmt);
        }
        preparedData_.push_back(std::move(values));
        preparedNull_.push_back(std::move(isNull));
    }
    preparedLoaded_ = true;
}

std::string TmySQLQuery::FieldText(unsigned index) const {
    std::string out;
    FieldText(index, out);
    return out;
}

// Gives empty text when no result is open, when the result has no rows and for a NULL in a
// prepared result. An index out of range throws, but only while a result is open.
void TmySQLQuery::FieldText(unsigned index, std::string& out) const {
    out.clear();
    if (!active_)
        return;
    if (index >= fieldCount_)
        throw DatabaseError(name_ + ": Field index out of range");
    const enum_field_types type = fields_[index].type;
    if (preparedResult_) {
        if (preparedRows_ == 0)
            return;
        loadPreparedRows();
        // After the end the last row stays current, as in the text route: position 3 of 3 rows
        // reads row 2.
        const std::uint64_t pos = preparedPos_ < preparedRows_ ? preparedPos_ : preparedRows_ - 1;
        if (preparedNull_[pos][index])
            return;
        const std::string& v = preparedData_[pos][index];
        ValueText::render(type, v.data(), v.size(), out);
        return;
    }
    if (row_)
        ValueText::render(type, row_[index], lengths_[index], out);
}
