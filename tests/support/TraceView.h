#pragma once
// A run view that records every call the engine makes on it, in order, for tests comparing two
// transfers call by call.

#include "engine/RunView.h"

#include <string>
#include <vector>

class TraceView final : public RunView {
public:
    void LogLine(std::string_view t) override { calls.push_back("log " + std::string(t)); }
    void CurrentTable(std::string_view t) override { calls.push_back("table " + std::string(t)); }
    void TotalCount(std::int64_t n) override { calls.push_back("total " + std::to_string(n)); }
    void InsertedCount(std::int64_t n) override {
        calls.push_back("inserted " + std::to_string(n));
    }
    void PendingStatement(std::string_view t) override {
        calls.push_back("pending " + std::string(t));
    }
    void TransferringTable(std::string_view t, std::int64_t rows) override {
        calls.push_back("rows " + std::string(t) + " " + std::to_string(rows));
    }
    std::vector<std::string> calls;
};
