/*
 * Copies each report into public fields, so that a test can read it after the string_view passed
 * in has expired.
 */
#pragma once
// A run view that remembers everything the engine reported, for tests.

#include "engine/RunView.h"

#include <string>
#include <vector>

class RecordingView final : public RunView {
public:
    void LogLine(std::string_view text) override { log.emplace_back(text); }
    void CurrentTable(std::string_view name) override { table = name; }
    void TotalCount(std::int64_t n) override { total = n; }
    void InsertedCount(std::int64_t n) override { inserted = n; }
    void PendingStatement(std::string_view text) override {
        pending = text;
        ++pendingShown;
    }

    std::vector<std::string> log;
    std::string table = "Label2";
    // -1 tells a count that was never reported from a reported 0.
    std::int64_t total = -1;
    std::int64_t inserted = -1;
    std::string pending = "Memo2";
    // Counts repeats of the same text too.
    int pendingShown = 0;
};
