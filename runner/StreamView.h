#pragma once
// A run listener for running without a window: every log line goes to a stream, one per line,
// flushed with each batch the runner delivers; the labels and the pending statement have
// nowhere to go and are dropped.
// A line is always one line: control characters inside it (a product name holding a line
// break, say) are written escaped ("\n", "\r", "\t", "\x1b", "\u0085"), so no value can start
// a line of its own in the journal or in what a monitor reads.

#include "runner/RunListener.h"

#include <cstdio>
#include <string>

class StreamView final : public RunListener {
public:
    // `out` stays owned by the caller (stdout, say).
    explicit StreamView(std::FILE* out) : out_(out) {}

    void LogLine(std::string_view text) override;
    void ReportsDelivered() override;

    // Why a line could not be written (a full disk, say); empty while every line was.
    const std::string& WriteProblem() const { return writeProblem_; }

private:
    void noteProblem();

    std::FILE* out_;
    std::string line_;
    std::string writeProblem_;
};
