#include "engine/UnitSizer.h"

#include <algorithm>
#include <bit>
#include <cmath>

void UnitSizer::SetBatchRows(std::size_t batchRows) {
    if (batchRows == batchRows_)
        return;
    batchRows_ = std::max<std::size_t>(1, batchRows);
    unitRows_ = std::min(batchRows_, kFirstUnitRows);
}

std::size_t UnitSizer::UnitBytes() const {
    return std::clamp(static_cast<std::size_t>(farRows_ * rowBytes_), kUnitBytes, kFarUnitBytes);
}

std::size_t UnitSizer::UnitRows() const {
    std::size_t rows = unitRows_;
    if (rowBytes_ > 0) {
        const double fits = static_cast<double>(UnitBytes()) / rowBytes_;
        rows = std::min(rows, fits < 1 ? 1 : std::bit_floor(static_cast<std::size_t>(fits)));
    }
    return std::clamp<std::size_t>(rows, 1, batchRows_);
}

std::size_t UnitSizer::UnitRowsBefore(std::size_t left) const {
    const std::size_t rows = UnitRows();
    if (endRows_ <= 0)
        return rows;
    // Half of what is left, so the rows after a unit take longer than its lines to show; never
    // fewer than pay their round trips, except what is left at the very end.
    const auto least = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(endRows_)));
    return std::min(rows, std::max(least, (left + 1) / 2));
}

void UnitSizer::Measure(std::size_t rows, std::size_t bytes) {
    if (rows == 0 || bytes == 0)
        return;
    rowBytes_ = static_cast<double>(bytes) / static_cast<double>(rows);
}

void UnitSizer::Learn(std::size_t rows, double seconds, double commitSeconds, bool transactional) {
    // A unit waits about three round trips (the check, the insert, the commit), however few its
    // rows; the commit, which does little on the server, tells what one costs. The rest is the
    // rows' own time, for which the locks are held beyond the network's delay.
    const double fixed = 3 * commitSeconds;
    const double perRow = std::max(seconds - fixed, 1e-3 * seconds) / static_cast<double>(rows);
    // Rows enough that the round trips are a small share of the unit; more only cost memory
    // (on a fast link a unit bigger than the processor's caches is slower per row). Never so
    // many that they hold the locks longer than the budget.
    const double budget = transactional ? kLockSeconds : kTableLockSeconds;
    // The far bound spends memory on the network's round trips only, so it weighs them against
    // the rows' time without the commit: a commit that stalled (a busy machine, a disk flush)
    // leaves the rows seemingly free, and would otherwise lift a near catalogue's units to the
    // far bound. Where the rows' time cannot be told, nothing is lifted.
    const double rowsSeconds = seconds - commitSeconds - 2 * roundTrip_;
    farRows_ = rowsSeconds > 0
                   ? 3 * roundTrip_ * static_cast<double>(rows) / (kFarRoundTripShare * rowsSeconds)
                   : 0;
    // One unit more costs its commit and the network's two other round trips.
    endRows_ = (commitSeconds + 2 * roundTrip_) / (kEndRoundTripShare * perRow);
    const double wanted = std::min(
        {fixed / (kRoundTripShare * perRow), budget / perRow, static_cast<double>(batchRows_)});
    const std::size_t fits = static_cast<std::size_t>(wanted);
    // Grows by a few times at most per unit, so one quick unit on a busy server cannot make
    // the next one hold its locks for long. Units are a power of two rows, as wide as a
    // prepared form of the check, so only a table's last unit sends places left over.
    const std::size_t least = std::min(kLeastUnitRows, batchRows_);
    const std::size_t size =
        std::clamp(fits, least, std::max({least, unitRows_, rows * kMostGrowth}));
    unitRows_ = size >= batchRows_ ? batchRows_ : std::bit_floor(size);
}
