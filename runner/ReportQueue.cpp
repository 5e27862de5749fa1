#include "runner/ReportQueue.h"

#include <cstdlib>
#include <string_view>

namespace {

// The line the engine writes as it starts staging a source: "Copiando Arquivos 003".
constexpr std::string_view kCopying = "Copiando Arquivos ";

} // namespace

ReportQueue::ReportQueue(std::function<std::int64_t()> stagedRows)
    : stagedRows_(std::move(stagedRows)) {
}

void ReportQueue::Begin(std::int64_t total) {
    const std::lock_guard lock(mutex_);
    progress_ = RunProgress{};
    tableStart_ = lastTotal_ = total;
    batch_.progress = progress_;
}

void ReportQueue::LogLine(std::string_view text) {
    const std::lock_guard lock(mutex_);
    batch_.text.append(text);
    batch_.ends.push_back(batch_.text.size());
    if (text.starts_with(kCopying)) {
        progress_.phase = RunProgress::Phase::Staging;
        progress_.source = std::atoi(std::string(text.substr(kCopying.size())).c_str());
        batch_.progress = progress_;
    }
}

void ReportQueue::CurrentTable(std::string_view name) {
    // Asked outside the lock: it reads the open result on this thread only.
    const std::int64_t staged = stagedRows_ ? stagedRows_() : 0;
    const std::lock_guard lock(mutex_);
    batch_.table.emplace(name);
    progress_.phase = RunProgress::Phase::Transferring;
    progress_.table.assign(name);
    progress_.rowsDone = 0;
    progress_.rowsStaged = staged;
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
    into.text.clear();
    into.ends.clear();
    into.table.reset();
    into.pending.reset();
    into.total.reset();
    into.inserted.reset();
    into.progress.reset();
    const std::lock_guard lock(mutex_);
    std::swap(into, batch_);
}
