#pragma once
// A one-row insert run for many rows in one execution, one round trip for the whole batch.
// Where the server has bulk execution (MariaDB 10.2 and later, as it said at connect), that is
// Connector/C's array binding: every row's values with one execute of the one-row statement
// prepared once per link. Elsewhere (MySQL) the rows go as one multi-row INSERT ... VALUES of
// their number, its full-width form prepared once per link and the last part's prepared as it
// comes. Either way each row is stored exactly as the same statement stores it alone, and the
// rows go in order. Values are converted to their kinds as for TmySQLQuery, and checked before
// anything is sent; text values are sent from the caller's strings, not copied. One thread at a
// time.

#include "platform/db/LinkUser.h"
#include "platform/db/PreparedStatement.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TmySQLDatabase;

class TmySQLBatch final : private LinkUser {
public:
    // `text` is the one-row statement, "insert ... values (...)" with one placeholder per entry
    // of `kinds`, its row of values last. `name` names the object in its errors.
    TmySQLBatch(std::string name, TmySQLDatabase& database, std::string text,
                std::vector<PreparedStatement::Kind> kinds);
    ~TmySQLBatch();
    TmySQLBatch(const TmySQLBatch&) = delete;
    TmySQLBatch& operator=(const TmySQLBatch&) = delete;

    // The most bytes one statement may carry (the server's max_allowed_packet, with room to
    // spare), its text as well as its values: a batch larger than that is sent as several
    // executions, in row order.
    void SetMaxBytes(std::size_t bytes) { maxBytes_ = bytes; }

    void Clear() { rows_ = 0; }
    // Adds a row: one value per entry of `kinds`, in order. A Number is converted here; a Text
    // is sent from the string given, which must stay as it is until the batch is cleared.
    void AddRow(const std::string* const* values);
    std::size_t Rows() const { return rows_; }
    // Sends the batch; returns the number of rows the server reports affected. Throws
    // DatabaseError: a value that is not a number before anything is sent, or the server's
    // error (parts sent before a failing one stay sent).
    std::uint64_t Execute();

    // Rows one multi-row statement carries at most: a prepared statement takes 65535
    // placeholders, and a power of two keeps its full-width form one per link.
    std::size_t MostRowsPerStatement() const;

private:
    void LinkClosing() override;
    std::uint64_t executeBulk(MYSQL* link, std::size_t first, std::size_t count);
    std::uint64_t executeMultiRow(MYSQL* link, std::size_t first, std::size_t count);
    std::size_t rowBytes(std::size_t row) const;
    // Value `c` of row `r`, as sent.
    const std::string& value(std::size_t r, std::size_t c) const {
        const std::size_t n = numberAt_[c];
        return n == kText ? *texts_[r * kinds_.size() + c] : numbers_[r * numberColumns_ + n];
    }
    static constexpr std::size_t kText = SIZE_MAX;
    // The statement text for `rows` rows.
    std::string multiRowText(std::size_t rows) const;

    std::string name_;
    TmySQLDatabase& db_;
    std::string text_;
    std::vector<PreparedStatement::Kind> kinds_;

    std::size_t maxBytes_ = 0; // 0: no limit
    std::size_t rows_ = 0;
    std::vector<std::size_t> numberAt_; // per column: its place among the numbers, or kText
    std::size_t numberColumns_ = 0;
    std::vector<const std::string*> texts_; // rows_ * kinds_.size(), row by row; Text columns
    std::vector<std::string> numbers_;      // rows_ * numberColumns_: the numbers as sent
    std::vector<std::vector<char*>> pointers_;
    std::vector<std::vector<unsigned long>> lengths_;
    std::vector<unsigned long> rowLengths_; // multi-row: one per value, row by row
    std::string widestText_;
    std::vector<MYSQL_BIND> binds_;
    PreparedStatement stmt_;    // the one-row statement, for bulk execution
    PreparedStatement widest_;  // the multi-row form of MostRowsPerStatement() rows
    PreparedStatement partial_; // the multi-row form of the last part's rows
};
