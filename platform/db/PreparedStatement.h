#pragma once
// A server-side prepared statement on one link: prepared once per text and link and executed
// again with new values, each value converted to its kind only when executed; a result is stored
// whole in client memory and its rows fetched only when a value is asked for.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <mariadb/mysql.h>

class PreparedStatement final {
public:
    // Null: no value, which equals nothing (a check's places left over, cheaper for the server
    // than a repeated value).
    enum class Kind { Number, Text, Null };
    struct Param {
        Kind kind = Kind::Text;
        std::string value;
        std::string sent; // the value as converted for the server
        unsigned long length = 0;
    };

    // Makes `text` the prepared statement on `link`, whose generation tells links apart; nothing
    // is sent when it already is. Throws DatabaseError with the server's error.
    void Prepare(MYSQL* link, std::uint64_t generation, const std::string& text);
    // Binds params[0, count) and executes; `owner` names the statement object in errors. A
    // Number must be a number as SQL writes it, or this throws before anything is sent.
    void Execute(std::vector<Param>& params, std::size_t count, const std::string& owner);
    bool ReturnsRows() const { return meta_ != nullptr; }
    // Stores the whole result of the last execution; returns its row count.
    std::uint64_t StoreResult();
    // Ends the stored result (or discards an unread one).
    void FreeResult();
    const MYSQL_FIELD* Fields() const;
    unsigned FieldCount() const;
    // The value of column `col` of stored row `row` as the server's text; nullptr for NULL.
    const std::string* Value(std::uint64_t row, unsigned col) const;
    // The link is closing: the handle goes with it.
    void Release();
    // The prepared handle, for statements that bind their own way (array binding).
    MYSQL_STMT* Handle() const { return stmt_.get(); }

private:
    struct StmtCloser {
        void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
    };
    struct ResultFreer {
        void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
    };
    [[noreturn]] void raise() const;
    void loadRows() const;
    // Column `col` of the fetched row, a FLOAT (`single`) or DOUBLE, as its shortest exact text.
    std::string FloatText(MYSQL_STMT* stmt, unsigned col, bool single) const;

    std::unique_ptr<MYSQL_STMT, StmtCloser> stmt_;
    std::unique_ptr<MYSQL_RES, ResultFreer> meta_;
    std::string text_;
    std::uint64_t generation_ = 0;

    bool stored_ = false;
    std::uint64_t rows_ = 0;
    mutable bool loaded_ = false;
    mutable std::vector<std::vector<std::string>> data_;
    mutable std::vector<std::vector<bool>> null_;
};
