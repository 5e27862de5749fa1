#pragma once
// A statement object on one connection, standing in for the original TmySQLQuery component.
// Holds one statement text; with parameters it is a server-side prepared statement, prepared
// once per text and link and re-executed with new values. An opened result is held whole in
// client memory. Used from the user-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <mariadb/mysql.h>

class TmySQLDatabase;

class TmySQLQuery final {
public:
    enum class ParamKind { Number, Text };

    TmySQLQuery(std::string name, TmySQLDatabase& database);
    ~TmySQLQuery();
    TmySQLQuery(const TmySQLQuery&) = delete;
    TmySQLQuery& operator=(const TmySQLQuery&) = delete;

    const std::string& Name() const { return name_; }
    TmySQLDatabase& Database() const { return db_; }

    // Ends any open result; nothing happens when none is open.
    void Close();
    // Replaces the statement text with one line and forgets the parameter values.
    void SetText(std::string_view text);
    void ClearText() { SetText({}); }
    const std::string& CurrentText() const { return text_; }

    // Gives the `index`-th "?" of the text its value; it is converted to its kind only when the
    // statement is executed. A Number must be a number as SQL writes it, or execution fails.
    void SetParam(std::size_t index, ParamKind kind, std::string_view value);

    // Sends the statement; no result remains.
    void ExecSQL();
    // Sends the statement and holds its whole result, positioned on the first row.
    void Open();
    bool Active() const { return active_; }

    void First();
    void Next();
    bool Eof() const { return eof_; }
    std::uint64_t RecordCount() const;

    // Column position by name, letter case ignored; throws "<name>: Field '<col>' not found".
    unsigned FieldIndex(std::string_view column) const;
    // The current row's value as text (see ValueText).
    std::string FieldText(unsigned index) const;
    // The same into `out`, reusing its storage (for the per-row path).
    void FieldText(unsigned index, std::string& out) const;
    std::string FieldText(std::string_view column) const { return FieldText(FieldIndex(column)); }

private:
    friend class TmySQLDatabase;
    struct StmtCloser {
        void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
    };
    struct ResultFreer {
        void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
    };
    struct Param {
        ParamKind kind = ParamKind::Text;
        std::string value;
        std::string sent; // the value as converted for the server
        unsigned long length = 0;
    };

    // Drops everything tied to the connection's current link (it is about to close).
    void releaseLink();
    MYSQL_STMT* prepared(MYSQL* link);
    void bindParams(MYSQL_STMT* stmt);
    void runPrepared(bool wantResult);
    void runText(bool wantResult);
    void loadPreparedRows() const;
    [[noreturn]] void raiseFrom(MYSQL* link) const;
    [[noreturn]] void raiseFrom(MYSQL_STMT* stmt) const;

    std::string name_;
    TmySQLDatabase& db_;
    std::string text_;
    std::vector<Param> params_; // storage kept across texts; paramCount_ of them are set
    std::size_t paramCount_ = 0;
    std::vector<MYSQL_BIND> binds_;

    // The prepared form of preparedText_, valid for link generation stmtGeneration_. Kept across
    // a clear-and-set of the same text, so a statement rebuilt per row is prepared only once.
    std::unique_ptr<MYSQL_STMT, StmtCloser> stmt_;
    std::string preparedText_;
    std::uint64_t stmtGeneration_ = 0;
    std::unique_ptr<MYSQL_RES, ResultFreer> stmtMeta_;

    // Open result: either a text-protocol result or a stored prepared result.
    bool active_ = false;
    bool eof_ = true;
    std::unique_ptr<MYSQL_RES, ResultFreer> result_;
    MYSQL_ROW row_ = nullptr;
    unsigned long* lengths_ = nullptr;
    MYSQL_FIELD* fields_ = nullptr;
    unsigned fieldCount_ = 0;
    bool preparedResult_ = false;
    std::uint64_t preparedRows_ = 0;
    mutable bool preparedLoaded_ = false;
    mutable std::vector<std::vector<std::string>> preparedData_;
    mutable std::vector<std::vector<bool>> preparedNull_;
    std::uint64_t preparedPos_ = 0;
};
