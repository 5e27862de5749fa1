#include "platform/TmySQLBatch.h"

#include "platform/DatabaseError.h"
#include "platform/NumberText.h"
#include "platform/TmySQLDatabase.h"

#include <mariadb/mysql.h>

namespace {

bool serverTakesArrays(MYSQL* link) {
    unsigned long caps = 0, extended = 0;
    mariadb_get_infov(link, MARIADB_CONNECTION_SERVER_CAPABILITIES, &caps);
    mariadb_get_infov(link, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended);
    // A MySQL server announces CLIENT_MYSQL; only MariaDB has bulk execution.
    return !(caps & CLIENT_MYSQL) && (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32));
}

std::string placeholders(std::size_t columns) {
    std::string out = "(";
    for (std::size_t i = 0; i < columns; ++i)
        out += i ? ", ?" : "?";
    return out + ")";
}

} // namespace

TmySQLBatch::TmySQLBatch(std::string name, TmySQLDatabase& database, std::string insert,
                         std::vector<PreparedStatement::Kind> kinds)
    : name_(std::move(name)), db_(database), insert_(std::move(insert)), kinds_(std::move(kinds)) {
    db_.Attach(this);
}

TmySQLBatch::~TmySQLBatch() {
    LinkClosing();
    db_.Detach(this);
}

void TmySQLBatch::LinkClosing() {
    single_.Release();
    multi_.Release();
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
    // Every value is converted first: a bad one fails the batch before anything is sent.
    for (std::size_t i = 0; i < rows_ * kinds_.size(); ++i) {
        PreparedStatement::Param& p = values_[i];
        if (p.kind == PreparedStatement::Kind::Number)
            NumberText::toDecimal(p.value, p.sent);
        else
            p.sent = p.value;
        p.length = p.sent.size();
    }
    MYSQL* link = db_.Link();
    const bool arrays =
        form_ == Form::ArrayBinding || (form_ == Form::Auto && serverTakesArrays(link));
    used_ = arrays ? Form::ArrayBinding : Form::MultiRow;
    return arrays ? executeArray(link) : executeMultiRow(link);
}

std::uint64_t TmySQLBatch::executeArray(MYSQL* link) {
    single_.Prepare(link, db_.Generation(), insert_ + " " + placeholders(kinds_.size()));
    const std::size_t columns = kinds_.size();
    columnValues_.resize(columns);
    columnLengths_.resize(columns);
    binds_.assign(columns, MYSQL_BIND{});
    for (std::size_t c = 0; c < columns; ++c) {
        // Column-wise: each column's values as an array of pointers and one of lengths.
        columnValues_[c].resize(rows_);
        columnLengths_[c].resize(rows_);
        for (std::size_t r = 0; r < rows_; ++r) {
            PreparedStatement::Param& p = values_[r * columns + c];
            columnValues_[c][r] = p.sent.data();
            columnLengths_[c][r] = p.length;
        }
        MYSQL_BIND& b = binds_[c];
        b.buffer_type = kinds_[c] == PreparedStatement::Kind::Number ? MYSQL_TYPE_NEWDECIMAL
                                                                     : MYSQL_TYPE_STRING;
        b.buffer = columnValues_[c].data();
        b.length = columnLengths_[c].data();
    }
    MYSQL_STMT* stmt = single_.Handle();
    unsigned int size = static_cast<unsigned int>(rows_);
    if (mysql_stmt_attr_set(stmt, STMT_ATTR_ARRAY_SIZE, &size) ||
        mysql_stmt_bind_param(stmt, binds_.data()) || mysql_stmt_execute(stmt))
        throw DatabaseError::fromServer(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
    return mysql_stmt_affected_rows(stmt);
}

std::uint64_t TmySQLBatch::executeMultiRow(MYSQL* link) {
    // One prepared form per row count; a full batch's is reused from batch to batch.
    std::string text = insert_ + " ";
    const std::string one = placeholders(kinds_.size());
    for (std::size_t r = 0; r < rows_; ++r)
        text += (r ? ", " : "") + one;
    multi_.Prepare(link, db_.Generation(), text);
    MYSQL_STMT* stmt = multi_.Handle();
    binds_.assign(rows_ * kinds_.size(), MYSQL_BIND{});
    for (std::size_t i = 0; i < binds_.size(); ++i) {
        PreparedStatement::Param& p = values_[i];
        MYSQL_BIND& b = binds_[i];
        b.buffer_type =
            p.kind == PreparedStatement::Kind::Number ? MYSQL_TYPE_NEWDECIMAL : MYSQL_TYPE_STRING;
        b.buffer = p.sent.data();
        b.buffer_length = p.length;
        b.length = &p.length;
    }
    if (mysql_stmt_bind_param(stmt, binds_.data()) || mysql_stmt_execute(stmt))
        throw DatabaseError::fromServer(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
    return mysql_stmt_affected_rows(stmt);
}
