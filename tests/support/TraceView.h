#pragma once
// A run view that records every call the engine makes on it, in order, for tests comparing two
// transfers call by call; `hook`, when set, sees each call as it is recorded.

#include "engine/RunView.h"

#include <functional>
#include <string>
#include <vector>

class TraceView final : public RunView {
public:
    void LogLine(std::string_view t) override { record("log " + std::string(t)); }
    void CurrentTable(std::string_view t) override { record("table " + std::string(t)); }
    void TotalCount(std::int64_t n) override { record("total " + std::to_string(n)); }
    void InsertedCount(std::int64_t n) override { record("inserted " + std::to_string(n)); }
    void PendingStatement(std::string_view t) override { record("pending " + std::string(t)); }
    void TransferringTable(std::string_view t, std::int64_t rows) override {
        record("rows " + std::string(t) + " " + std::to_string(rows));
    }
    std::vector<std::string> calls;
    std::function<void(const std::string&)> hook;

private:
    void record(std::string call) {
        calls.push_back(std::move(call));
        if (hook)
            hook(calls.back());
    }
};
