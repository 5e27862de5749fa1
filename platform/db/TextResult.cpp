/*
 * Sends a text query and walks its rows through pointers into the client library's result. Run and
 * Stream share send, which drops the former result, keeps the new one and moves to its first row.
 * First, Next and Value then work on row_ and lengths_, which must not outlive result_.
 */
#include "platform/db/TextResult.h"

#include "platform/db/RaiseDatabaseError.h"

void TextResult::Run(MYSQL* link, const std::string& text) {
    send(link, text, false);
}

void TextResult::Stream(MYSQL* link, const std::string& text) {
    send(link, text, true);
}

void TextResult::send(MYSQL* link, const std::string& text, bool stream) {
    Clear();
    if (mysql_real_query(link, text.data(), text.size()) != 0)
        RaiseDatabaseError(mysql_errno(link), mysql_error(link));
    MYSQL_RES* res = stream ? mysql_use_result(link) : mysql_store_result(link);
    if (!res) {
        // No result although columns were announced means that reading it failed; no columns means
        // a statement such as an UPDATE, which succeeded.
        if (mysql_field_count(link) != 0)
            RaiseDatabaseError(mysql_errno(link), mysql_error(link));
        return;
    }
    result_.reset(res);
    link_ = link;
    streamed_ = stream;
    fields_ = mysql_fetch_fields(res);
    fieldCount_ = mysql_num_fields(res);
    // A streamed result cannot seek, so its first row is simply the next one fetched.
    if (stream)
        Next();
    else
        First();
}

void TextResult::Clear() {
    result_.reset();
    link_ = nullptr;
    streamed_ = false;
    row_ = nullptr;
    lengths_ = nullptr;
    fields_ = nullptr;
    fieldCount_ = 0;
}

bool TextResult::First() {
    if (!result_)
        return false;
    if (streamed_)
        return row_ != nullptr; // already on its first row, or it has none
    mysql_data_seek(result_.get(), 0);
    row_ = mysql_fetch_row(result_.get());
    lengths_ = row_ ? mysql_fetch_lengths(result_.get()) : nullptr;
    return row_ != nullptr;
}

bool TextResult::Next() {
    if (!result_)
        return false;
    MYSQL_ROW next = mysql_fetch_row(result_.get());
    if (!next) {
        // A streamed result's end and a failed fetch look alike but for the link's error.
        if (streamed_ && mysql_errno(link_) != 0)
            RaiseDatabaseError(mysql_errno(link_), mysql_error(link_));
        return false; // the last row stays current
    }
    row_ = next;
    lengths_ = mysql_fetch_lengths(result_.get());
    return true;
}

std::uint64_t TextResult::Rows() const {
    return result_ ? mysql_num_rows(result_.get()) : 0;
}

const char* TextResult::Value(unsigned col, unsigned long& length) const {
    // NULL and an empty string both give length 0; only the pointer tells them apart.
    if (!row_ || !row_[col]) {
        length = 0;
        return nullptr;
    }
    length = lengths_[col];
    return row_[col];
}
