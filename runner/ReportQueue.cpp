/*
 * Reports fold into one pending batch under the mutex: lines append, other values overwrite, and
 * Take swaps the batch out whole. progress_ outlives the batches, so a progress report copies a
 * complete snapshot. Begin comes before a run's reports because it sets the total that rows are
 * counted from.
 */
#include "runner/ReportQueue.h"

void ReportQueue::Begin(std::int64_t total) {
    const std::lock_guard lock(mutex_);
    progress_ = RunProgress{};
    tableStart_ = lastTotal_ = total;
    batch_.progress = progress_;
}

void ReportQueue::LogLine(std::string_view text) {
    std::unique_lock lock(mutex_);
    // A line longer than the bound still goes when nothing else waits.
    taken_.wait(lock, [this] { return released_ || batch_.LineBytes() < kMaxBytes; });
    batch_.text.append(text);
    batch_.ends.push_back(batch_.text.size());
    if (woken_ || !wake_ || batch_.LineBytes() < kWakeBytes)
        return;
    woken_ = true;
    // Unlocked first, so a wake_ that needs the mutex cannot deadlock.
    lock.unlock();
    wake_();
}

void ReportQueue::CurrentTable(std::string_view name) {
    const std::lock_guard lock(mutex_);
    batch_.table.emplace(name);
}

void ReportQueue::StagingSource(int source) {
    const std::lock_guard lock(mutex_);
    progress_.phase = RunProgress::Phase::Staging;
    progress_.source = source;
    batch_.progress = progress_;
}

void ReportQueue::TransferringTable(std::string_view name, std::int64_t rows) {
    const std::lock_guard lock(mutex_);
    progress_.phase = RunProgress::Phase::Transferring;
    progress_.table.assign(name);
    progress_.rowsDone = 0;
    progress_.rowsStaged = rows;
    // With lastTotal_ at 500, a later TotalCount(512) gives rowsDone 12.
    tableStart_ = lastTotal_;
    batch_.progress = progress_;
}

void ReportQueue::TotalCount(std::int64_t n) {
    const std::lock_guard lock(mutex_);
    batch_.total = lastTotal_ = n;
    progress_.rowsDone = n - tableStart_;
    batch_.progress = progress_;
}

void ReportQueue::InsertedCount(std::int64_t n) {
    const std::lock_guard lock(mutex_);
    batch_.inserted = n;
}

void ReportQueue::PendingStatement(std::string_view text) {
    const std::lock_guard lock(mutex_);
    batch_.pending.emplace(text);
}

void ReportQueue::Take(Batch& into) {
    // Clearing keeps the capacity, which the swap hands back for the next lines.
    into.text.clear();
    into.ends.clear();
    into.table.reset();
    into.pending.reset();
    into.total.reset();
    into.inserted.reset();
    into.progress.reset();
    {
        const std::lock_guard lock(mutex_);
        // `into` must be empty by now, or its old reports would be delivered again.
        std::swap(into, batch_);
        woken_ = false;
    }
    taken_.notify_all();
}

void ReportQueue::Release() {
    {
        // Setting the flag under the lock keeps a LogLine about to wait from missing the
        // notification.
        const std::lock_guard lock(mutex_);
        released_ = true;
    }
    taken_.notify_all();
}
