#pragma once
// A run view for running without a window: every log line goes to a stream as it is reported,
// one per line; the labels and the pending statement have nowhere to go and are dropped.
// A line is always one line: control characters inside it (a product name holding a line
// break, say) are written escaped ("\n", "\r", "\t", "\x1b", "\u0085"), so no value can start
// a line of its own in the journal or in what a monitor reads.

#include "engine/RunView.h"

#include <cstdio>
#include <string>

class StreamView final : public RunView {
public:
    // `out` stays owned by the caller (stdout, say).
    explicit StreamView(std::FILE* out) : out_(out) {}

    void LogLine(std::string_view text) override;
    void CurrentTable(std::string_view) override {}
    void TotalCount(std::int64_t) override {}
    void InsertedCount(std::int64_t) override {}
    void PendingStatement(std::string_view) override {}

    // Why a line could not be written (a full disk, say); empty while every line was.
    const std::string& WriteProblem() const { return writeProblem_; }

    // `text` with its control characters escaped, as LogLine writes it.
    static std::string Escaped(std::string_view text);
    static void AppendEscaped(std::string& out, std::string_view text);

private:
    std::FILE* out_;
    std::string line_;
    std::string writeProblem_;
};
