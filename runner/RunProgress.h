#pragma once
// Where a run stands, for a title bar or a status line: the source being staged, or the staged
// table being transferred with its rows done so far and the rows it holds.

#include <cstdint>
#include <string>

struct RunProgress {
    enum class Phase { Starting, Staging, Transferring };
    Phase phase = Phase::Starting;
    int source = 0;            // Staging: the source being copied, 0..6
    std::string table;         // Transferring: the staged table
    std::int64_t rowsDone = 0; // Transferring: rows of `table` handled so far
    std::int64_t rowsStaged = 0;

    bool operator==(const RunProgress&) const = default;
};
