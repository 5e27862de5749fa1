#pragma once
// A statement that inserts many rows in one execution, one round trip for the whole batch:
// Connector/C's array binding where the server offers it (MariaDB 10.2 and later), otherwise a
// multi-row prepared insert that every MySQL server takes. Values are converted to their kinds
// as for TmySQLQuery, and checked before anything is sent. UI thread only.

#include "platform/LinkUser.h"
#include "platform/PreparedStatement.h"

#include <cstdint>
#include <string>
#include <vector>

class TmySQLDatabase;

class TmySQLBatch final : private LinkUser {
public:
    enum class Form { Auto, ArrayBinding, MultiRow };

    // `insert` is "insert into t (a, b, ...) values" without its placeholders; `kinds` gives each
    // column's kind. `name` names the object in its errors.
    TmySQLBatch(std::string name, TmySQLDatabase& database, std::string insert,
                std::vector<PreparedStatement::Kind> kinds);
    ~TmySQLBatch();
    TmySQLBatch(const TmySQLBatch&) = delete;
    TmySQLBatch& operator=(const TmySQLBatch&) = delete;

    // Which form to use; Auto asks the server. (Tests force the multi-row form.)
    void SetForm(Form form) { form_ = form; }
    // The form the last execution used.
    Form UsedForm() const { return used_; }

    void Clear() { rows_ = 0; }
    // Adds a row: one value per column, in the columns' order.
    void AddRow(const std::string* values);
    std::size_t Rows() const { return rows_; }
    // Sends the batch; returns the number of rows the server reports inserted. Throws
    // DatabaseError: a value that is not a number before anything is sent, or the server's error.
    std::uint64_t Execute();

private:
    void LinkClosing() override;
    std::uint64_t executeArray(MYSQL* link);
    std::uint64_t executeMultiRow(MYSQL* link);

    std::string name_;
    TmySQLDatabase& db_;
    std::string insert_;
    std::vector<PreparedStatement::Kind> kinds_;
    Form form_ = Form::Auto;
    Form used_ = Form::Auto;

    std::size_t rows_ = 0;
    std::vector<PreparedStatement::Param> values_; // rows_ * kinds_.size(), row by row

    PreparedStatement single_; // one row's placeholders, for array binding
    std::vector<MYSQL_BIND> binds_;
    std::vector<std::vector<char*>> columnValues_;
    std::vector<std::vector<unsigned long>> columnLengths_;

    PreparedStatement multi_; // N rows' placeholders
    std::string multiText_;
};
