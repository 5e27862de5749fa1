#pragma once
// A one-row statement run for many rows in one execution, one round trip for the whole batch:
// Connector/C's array binding, which sends every row's values with one execute of the statement
// prepared once per link (MariaDB 10.2 and later; the server takes plain INSERT ... VALUES that
// way). Each row is stored exactly as the same statement stores it alone. Values are converted
// to their kinds as for TmySQLQuery, and checked before anything is sent. One thread at a time.

#include "platform/LinkUser.h"
#include "platform/PreparedStatement.h"

#include <cstdint>
#include <string>
#include <vector>

class TmySQLDatabase;

class TmySQLBatch final : private LinkUser {
public:
    // `text` is the one-row statement, with one placeholder per entry of `kinds`. `name` names
    // the object in its errors.
    TmySQLBatch(std::string name, TmySQLDatabase& database, std::string text,
                std::vector<PreparedStatement::Kind> kinds);
    ~TmySQLBatch();
    TmySQLBatch(const TmySQLBatch&) = delete;
    TmySQLBatch& operator=(const TmySQLBatch&) = delete;

    // The most bytes one execution may carry (the server's max_allowed_packet, with room to
    // spare): a batch larger than that is sent as several executions, in row order.
    void SetMaxBytes(std::size_t bytes) { maxBytes_ = bytes; }

    void Clear() { rows_ = 0; }
    // Adds a row: one value per entry of `kinds`, in order.
    void AddRow(const std::string* values);
    std::size_t Rows() const { return rows_; }
    // Sends the batch; returns the number of rows the server reports affected. Throws
    // DatabaseError: a value that is not a number before anything is sent, or the server's
    // error (parts sent before a failing one stay sent).
    std::uint64_t Execute();

private:
    void LinkClosing() override;
    std::uint64_t executeRows(MYSQL* link, std::size_t first, std::size_t count);

    std::string name_;
    TmySQLDatabase& db_;
    std::string text_;
    std::vector<PreparedStatement::Kind> kinds_;

    std::size_t maxBytes_ = 0; // 0: no limit
    std::size_t rows_ = 0;
    std::vector<std::string> values_; // rows_ * kinds_.size(), row by row, as sent
    std::vector<std::vector<char*>> pointers_;
    std::vector<std::vector<unsigned long>> lengths_;
    std::vector<MYSQL_BIND> binds_;
    PreparedStatement stmt_;
};
