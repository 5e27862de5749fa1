#pragma once
// A run view for running without a window: every log line goes to a stream as it is reported,
// one per line; the labels and the pending statement have nowhere to go and are dropped.

#include "engine/RunView.h"

#include <cstdio>

class StreamView final : public RunView {
public:
    // `out` stays owned by the caller (stdout, say).
    explicit StreamView(std::FILE* out) : out_(out) {}

    void LogLine(std::string_view text) override;
    void CurrentTable(std::string_view) override {}
    void TotalCount(std::int64_t) override {}
    void InsertedCount(std::int64_t) override {}
    void PendingStatement(std::string_view) override {}

private:
    std::FILE* out_;
};
