#pragma once
// A run listener for running without a window: every log line goes to a stream, one per line,
// flushed with each batch the runner delivers; the labels and the pending statement have
// nowhere to go and are dropped.

#include "runner/RunListener.h"

#include <cstdio>

class StreamView final : public RunListener {
public:
    // `out` stays owned by the caller (stdout, say).
    explicit StreamView(std::FILE* out) : out_(out) {}

    void LogLine(std::string_view text) override;
    void ReportsDelivered() override;

private:
    std::FILE* out_;
};
