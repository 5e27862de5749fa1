#pragma once
// How the import engine reports: five display operations the window provides. The engine calls
// them from the user-interface thread only; texts are UTF-8.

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
};
