#pragma once
// A statement object on one connection, standing in for the original TmySQLQuery component.
// Holds one statement text: without parameters it is sent over the text protocol, with them it
// is a prepared statement (see PreparedStatement). An opened result is held whole in client
// memory, or, opened as a stream, fetched as it is walked. One thread at a time: the one using
// its connection.

#include "platform/db/LinkUser.h"
#include "platform/db/PreparedStatement.h"
#include "platform/db/TextResult.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TmySQLDatabase;

class TmySQLQuery final : private LinkUser {
public:
    using ParamKind = PreparedStatement::Kind;

    TmySQLQuery(std::string name, TmySQLDatabase& database);
    ~TmySQLQuery();
    TmySQLQuery(const TmySQLQuery&) = delete;
    TmySQLQuery& operator=(const TmySQLQuery&) = delete;

    const std::string& Name() const { return name_; }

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
    // The rows the last ExecSQL inserted, changed or deleted.
    std::uint64_t RowsAffected() const { return affected_; }
    // Sends the statement and holds its whole result, positioned on the first row.
    void Open();
    // The same for a text without parameters, its rows fetched as Next reaches them: no
    // RecordCount, and the connection carries no other statement until Eof or Close (which
    // reads the rest). A failed fetch throws from Next.
    void OpenStream();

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
    // The current row's value as the server wrote it, every digit kept; false for NULL.
    bool FieldRaw(unsigned index, std::string& out) const;

private:
    enum class Held { None, Text, Prepared };

    void LinkClosing() override;
    void run(bool wantResult, bool stream = false);
    void send(bool wantResult, bool stream);
    const MYSQL_FIELD* fields() const;
    unsigned fieldCount() const;

    std::string name_;
    TmySQLDatabase& db_;
    std::string text_;
    std::vector<PreparedStatement::Param> params_; // kept across texts; paramCount_ are set
    std::size_t paramCount_ = 0;

    PreparedStatement prepared_;
    TextResult textResult_;
    Held held_ = Held::None;
    bool eof_ = true;
    std::uint64_t preparedRows_ = 0;
    std::uint64_t preparedPos_ = 0;
    std::uint64_t affected_ = 0;
};
