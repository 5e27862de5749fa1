/*
 * Runs one SQL text at a time on a shared connection and reads its rows through one cursor. A text
 * without parameters goes out as it stands; one with parameters is prepared and executed. held_
 * records which of the two results is current, and the cursor and field readers branch on it.
 * Setting a text drops the earlier parameters, so the text comes first, then the parameters, then
 * the run, which closes the previous result before sending.
 */
#include "platform/db/TmySQLQuery.h"

#include "platform/db/DatabaseError.h"
#include "platform/db/TmySQLDatabase.h"
#include "platform/text/ValueText.h"

#include <algorithm>
#include <cctype>

TmySQLQuery::TmySQLQuery(std::string name, TmySQLDatabase& database)
    : LinkUser(database), name_(std::move(name)), db_(database) {
}

TmySQLQuery::~TmySQLQuery() {
    LinkClosing();
}

void TmySQLQuery::Close() {
    if (textResult_.Streamed() && !eof_)
        db_.Statement(text_,
                      [&] { textResult_.Clear(); }); // reads the rest: it may wait, or be cut
    textResult_.Clear();
    if (held_ == Held::Prepared)
        prepared_.FreeResult();
    held_ = Held::None;
    preparedRows_ = 0;
    preparedPos_ = 0;
    eof_ = true;
}

// The result is freed before the prepared handle it came from; a handle cannot outlive its link.
void TmySQLQuery::LinkClosing() {
    Close();
    prepared_.Release();
}

void TmySQLQuery::SetText(std::string_view text) {
    text_.assign(text);
    // Only the first paramCount_ entries are sent, so after a text with three parameters, one with
    // a single parameter leaves two stale entries unused.
    paramCount_ = 0; // the strings stay allocated for the next row's values
}

void TmySQLQuery::SetParam(std::size_t index, ParamKind kind, std::string_view value) {
    if (params_.size() <= index)
        params_.resize(index + 1);
    // Indexes count from 0 and may come in any order, but none may be skipped: setting only index
    // 2 gives a count of 3, and entries 0 and 1 go out with whatever they held.
    paramCount_ = std::max(paramCount_, index + 1);
    params_[index].kind = kind;
    params_[index].value.assign(value);
}

void TmySQLQuery::run(bool wantResult, bool stream) {
    // Stays outside Statement: closing an unfinished stream runs a Statement of its own, whose end
    // would clear the in-flight mark of an outer one.
    Close();
    db_.Statement(text_, [&] { send(wantResult, stream); });
}

void TmySQLQuery::send(bool wantResult, bool stream) {
    MYSQL* link = db_.Link();
    if (stream && paramCount_ != 0)
        throw DatabaseError(name_ + ": only a text without parameters is streamed");
    if (paramCount_ == 0) {
        if (stream)
            textResult_.Stream(link, text_);
        else
            textResult_.Run(link, text_);
        affected_ = mysql_affected_rows(link);
        if (!wantResult) {
            textResult_.Clear();
            return;
        }
        // By now the server has executed the text, so an INSERT passed to Open raises this error
        // yet has taken effect.
        if (!textResult_.HasResult())
            throw DatabaseError(name_ + ": the statement returns no result");
        held_ = Held::Text;
        eof_ = !textResult_.First();
        return;
    }
    // Link() above may have connected again and bumped the generation, so it is read only here.
    prepared_.Prepare(link, db_.Generation(), text_);
    prepared_.Execute(params_, paramCount_, name_);
    affected_ = mysql_stmt_affected_rows(prepared_.Handle());
    if (!wantResult || !prepared_.ReturnsRows()) {
        prepared_.FreeResult();
        if (wantResult)
            throw DatabaseError(name_ + ": the statement returns no result");
        return;
    }
    // Set before the rows are fetched, so that if fetching throws, the next Close still frees the
    // result.
    held_ = Held::Prepared;
    preparedRows_ = prepared_.StoreResult();
    eof_ = preparedRows_ == 0;
}

void TmySQLQuery::ExecSQL() {
    run(false);
}

void TmySQLQuery::Open() {
    run(true);
}

void TmySQLQuery::OpenStream() {
    run(true, true);
}

void TmySQLQuery::First() {
    if (held_ == Held::Prepared) {
        preparedPos_ = 0;
        eof_ = preparedRows_ == 0;
    } else if (held_ == Held::Text) {
        eof_ = !textResult_.First();
    }
}

void TmySQLQuery::Next() {
    if (eof_)
        return;
    // With two rows the position goes 0, 1, 2 and the end is reported at 2, one past the last row;
    // the check above stops it there.
    if (held_ == Held::Prepared)
        eof_ = ++preparedPos_ >= preparedRows_;
    else if (textResult_.Streamed())
        db_.Statement(text_, [&] { eof_ = !textResult_.Next(); }); // a fetch waits for the server
    else if (held_ == Held::Text)
        eof_ = !textResult_.Next();
}

std::uint64_t TmySQLQuery::RecordCount() const {
    switch (held_) {
    case Held::Prepared:
        return preparedRows_;
    case Held::Text:
        return textResult_.Rows();
    case Held::None:
        break;
    }
    return 0;
}

const MYSQL_FIELD* TmySQLQuery::fields() const {
    return held_ == Held::Prepared ? prepared_.Fields()
           : held_ == Held::Text   ? textResult_.Fields()
                                   : nullptr;
}

unsigned TmySQLQuery::fieldCount() const {
    return held_ == Held::Prepared ? prepared_.FieldCount()
           : held_ == Held::Text   ? textResult_.FieldCount()
                                   : 0;
}

unsigned TmySQLQuery::FieldIndex(std::string_view column) const {
    const MYSQL_FIELD* f = fields();
    for (unsigned i = 0, n = fieldCount(); i < n; ++i) {
        // ASCII case is ignored and the first of several equal names wins. With no result held the
        // count is 0, so the lookup throws.
        if (f[i].name_length == column.size() &&
            std::equal(column.begin(), column.end(), f[i].name, [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return i;
    }
    throw DatabaseError(name_ + ": Field '" + std::string(column) + "' not found");
}

std::string TmySQLQuery::FieldText(unsigned index) const {
    std::string out;
    FieldText(index, out);
    return out;
}

void TmySQLQuery::FieldText(unsigned index, std::string& out) const {
    out.clear();
    if (held_ == Held::None)
        return;
    if (index >= fieldCount())
        throw DatabaseError(name_ + ": Field index out of range");
    const enum_field_types type = fields()[index].type;
    if (held_ == Held::Prepared) {
        if (preparedRows_ == 0)
            return;
        // Past the end the last row stays readable: with three rows, position 3 reads row 2. The
        // zero check above keeps the subtraction from wrapping.
        const std::uint64_t pos = std::min(preparedPos_, preparedRows_ - 1);
        // A NULL leaves the text empty, just like an empty string; FieldRaw tells them apart.
        if (const std::string* v = prepared_.Value(pos, index))
            ValueText::render(type, v->data(), v->size(), out);
        return;
    }
    unsigned long length = 0;
    if (const char* v = textResult_.Value(index, length))
        ValueText::render(type, v, length, out);
}

// Gives the value's bytes without rendering them by column type; false means NULL or no row, true
// with an empty text a value of no length.
bool TmySQLQuery::FieldRaw(unsigned index, std::string& out) const {
    out.clear();
    if (held_ == Held::None)
        return false;
    if (index >= fieldCount())
        throw DatabaseError(name_ + ": Field index out of range");
    if (held_ == Held::Prepared) {
        if (preparedRows_ == 0)
            return false;
        const std::string* v = prepared_.Value(std::min(preparedPos_, preparedRows_ - 1), index);
        if (v)
            out = *v;
        return v != nullptr;
    }
    unsigned long length = 0;
    const char* v = textResult_.Value(index, length);
    if (v)
        out.assign(v, length);
    return v != nullptr;
}
