#include "engine/StagedReader.h"

#include <utility>

using ProductRow::Row;

namespace {
// Rows the reader hands over at a time: few enough that the taker never waits long for the
// first rows of a unit, enough that the hand-over costs nothing per row.
constexpr std::size_t kBlockRows = 256;
} // namespace

StagedReader::StagedReader(ReadRow read, AtEnd atEnd, Advance advance, std::size_t aheadRows,
                           std::size_t aheadBytes)
    : read_(std::move(read)), atEnd_(std::move(atEnd)), advance_(std::move(advance)),
      aheadRows_(aheadRows), aheadBytes_(aheadBytes) {
    thread_ = std::thread([this] { run(); });
}

StagedReader::~StagedReader() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        cancel_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::size_t StagedReader::RowBytes(const Row& row) {
    std::size_t bytes = 0;
    for (const std::string& v : row)
        bytes += sizeof v + v.size();
    return bytes;
}

void StagedReader::run() {
    for (;;) {
        std::unique_ptr<Block> b;
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [&] {
                return cancel_ || (queuedRows_ < aheadRows_ && queuedBytes_ < aheadBytes_);
            });
            if (cancel_)
                return;
            if (!free_.empty()) {
                b = std::move(free_.back());
                free_.pop_back();
            }
        }
        if (!b) {
            b = std::make_unique<Block>();
            b->rows.resize(kBlockRows);
        }
        bool end = false;
        std::exception_ptr error;
        try {
            end = fill(*b);
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> hold(lock_);
            queuedRows_ += b->count;
            queuedBytes_ += b->bytes;
            full_.push_back(std::move(b));
            error_ = error;
            done_ = end || error;
        }
        changed_.notify_all();
        if (end || error)
            return;
    }
}

bool StagedReader::fill(Block& b) {
    b.count = 0;
    b.bytes = 0;
    while (b.count < b.rows.size()) {
        if (atEnd_())
            return true;
        Row& row = b.rows[b.count];
        read_(row);
        b.bytes += RowBytes(row);
        ++b.count;
        advance_();
    }
    return false;
}

bool StagedReader::next(bool raise) {
    while (!current_ || pos_ >= current_->count) {
        std::unique_lock<std::mutex> hold(lock_);
        if (current_) {
            // Its rows now hold the strings taken rows left behind: the reader reuses them.
            free_.push_back(std::move(current_));
            changed_.notify_all();
        }
        changed_.wait(hold, [&] { return !full_.empty() || done_; });
        if (full_.empty()) {
            if (error_ && raise)
                std::rethrow_exception(error_);
            return error_ != nullptr;
        }
        current_ = std::move(full_.front());
        full_.pop_front();
        pos_ = 0;
        queuedRows_ -= current_->count;
        queuedBytes_ -= current_->bytes;
        changed_.notify_all();
    }
    return true;
}

bool StagedReader::Finished() {
    const std::lock_guard<std::mutex> hold(lock_);
    return done_ && !error_;
}

bool StagedReader::More() {
    return next(false);
}

std::size_t StagedReader::Take(std::vector<Row>& rows, std::size_t most, std::size_t bytes) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        aheadRows_ = most;
        aheadBytes_ = bytes;
    }
    changed_.notify_all();
    std::size_t n = 0, held = 0;
    while (n < most && held < bytes && next(true)) {
        if (rows.size() <= n)
            rows.emplace_back();
        std::swap(rows[n], current_->rows[pos_++]);
        held += RowBytes(rows[n]);
        ++n;
    }
    return n;
}
