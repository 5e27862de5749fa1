#pragma once
// A statement sent over the text protocol, its result held whole in client memory, or streamed
// (fetched from the server row by row as it is walked, so memory does not grow with the rows),
// and walked forward; past the last row, the last row stays current.

#include <cstdint>
#include <memory>
#include <string>

#include <mariadb/mysql.h>

class TextResult final {
public:
    // Sends `text` on `link` and keeps its result, positioned on the first row; a statement
    // without a result keeps nothing. Throws DatabaseError with the server's error.
    void Run(MYSQL* link, const std::string& text);
    // The same with the result streamed: no row count, no going back, and the link carries
    // nothing else until the last row was read or Clear (which reads what is left).
    void Stream(MYSQL* link, const std::string& text);
    bool HasResult() const { return result_ != nullptr; }
    void Clear();

    // False when there is no row to move to.
    bool First();
    bool Next();
    // The rows of a held result; 0 for a streamed one.
    std::uint64_t Rows() const;
    bool Streamed() const { return streamed_; }
    const MYSQL_FIELD* Fields() const { return fields_; }
    unsigned FieldCount() const { return fieldCount_; }
    // The current row's value of column `col`; nullptr for NULL (or no current row).
    const char* Value(unsigned col, unsigned long& length) const;

private:
    struct ResultFreer {
        void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
    };
    void send(MYSQL* link, const std::string& text, bool stream);

    std::unique_ptr<MYSQL_RES, ResultFreer> result_;
    MYSQL* link_ = nullptr; // a streamed result's, for the errors of its fetches
    bool streamed_ = false;
    MYSQL_ROW row_ = nullptr;
    unsigned long* lengths_ = nullptr;
    MYSQL_FIELD* fields_ = nullptr;
    unsigned fieldCount_ = 0;
};
