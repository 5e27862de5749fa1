#pragma once
// How the import engine reports: five display operations the window provides, and two events
// saying where the run stands (for a title bar or a status line; a view may ignore them). The
// engine calls them on the thread it runs on; texts are UTF-8.

#include <cstdint>
#include <string_view>

class RunView {
public:
    virtual ~RunView() = default;
    virtual void LogLine(std::string_view text) = 0;
    virtual void CurrentTable(std::string_view name) = 0;
    virtual void TotalCount(std::int64_t n) = 0;
    virtual void InsertedCount(std::int64_t n) = 0;
    virtual void PendingStatement(std::string_view text) = 0;

    // Source `source` (0..6) is being copied into the staging server.
    virtual void StagingSource(int /*source*/) {}
    // Staged table `name`, holding `rows` rows, is being transferred.
    virtual void TransferringTable(std::string_view /*name*/, std::int64_t /*rows*/) {}
};
