#pragma once
// A statement run for many rows in one execution, one round trip for the whole batch: one
// prepared statement written for that many rows (prepared once per row count and link), which
// every MySQL and MariaDB server takes. Values are converted to their kinds as for TmySQLQuery,
// and checked before anything is sent. UI thread only.
//
// Connector/C's array binding would send a one-row statement's rows instead, but the server
// takes only plain INSERT ... VALUES that way, not a statement that inserts a row only where
// its code is missing.

#include "platform/LinkUser.h"
#include "platform/PreparedStatement.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TmySQLDatabase;

class TmySQLBatch final : private LinkUser {
public:
    // `manyRows(n)` is the statement written for n rows, with one placeholder per entry of
    // `kinds` for each row, the rows' placeholders one row after the other. `name` names the
    // object in its errors.
    TmySQLBatch(std::string name, TmySQLDatabase& database,
                std::function<std::string(std::size_t)> manyRows,
                std::vector<PreparedStatement::Kind> kinds);
    ~TmySQLBatch();
    TmySQLBatch(const TmySQLBatch&) = delete;
    TmySQLBatch& operator=(const TmySQLBatch&) = delete;

    // The most bytes one statement may carry (the server's max_allowed_packet, with room to
    // spare): a batch larger than that is sent as several statements, in row order.
    void SetMaxBytes(std::size_t bytes) { maxBytes_ = bytes; }

    void Clear() { rows_ = 0; }
    // Adds a row: one value per entry of `kinds`, in order.
    void AddRow(const std::string* values);
    std::size_t Rows() const { return rows_; }
    // Sends the batch; returns the number of rows the server reports affected. Throws
    // DatabaseError: a value that is not a number before anything is sent, or the server's
    // error (parts sent before a failing one stay done).
    std::uint64_t Execute();

private:
    void LinkClosing() override;

    std::string name_;
    TmySQLDatabase& db_;
    std::function<std::string(std::size_t)> manyRows_;
    std::vector<PreparedStatement::Kind> kinds_;

    std::uint64_t executeRows(MYSQL* link, std::size_t first, std::size_t count);

    std::size_t maxBytes_ = 0; // 0: no limit
    std::size_t rows_ = 0;
    std::vector<PreparedStatement::Param> values_; // rows_ * kinds_.size(), row by row
    std::vector<PreparedStatement::Param> chunk_;  // a part's values when the batch is split
    std::size_t preparedRows_ = 0;                 // the row count text_ is written for
    std::string text_;
    PreparedStatement stmt_;
};
