#include "engine/StagedReader.h"

#include <stdexcept>
#include <utility>

using ProductRow::Row;

namespace {
// Rows the reader hands over at a time: few enough that the taker never waits long for the
// first rows of a unit, enough that the hand-over costs nothing per row.
constexpr std::size_t kBlockRows = 256;
} // namespace

StagedReader::StagedReader(std::size_t tables, Query query, std::size_t aheadRows,
                           std::size_t aheadBytes)
    : tables_(tables), query_(std::move(query)), aheadRows_(aheadRows), aheadBytes_(aheadBytes) {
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
    for (std::size_t t = 0; t < tables_; ++t)
        if (!readTable(t))
            return;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        done_ = true;
    }
    changed_.notify_all();
}

bool StagedReader::readTable(std::size_t table) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (cancel_)
            return false;
    }
    // A table is opened as soon as the one before is read, rows ahead or not: the staging
    // server starts on it while the catalogue still stores the rows before.
    auto opening = std::make_unique<Block>();
    opening->opens = true;
    try {
        opening->staged = query_.open(table);
    } catch (...) {
        put(nullptr, std::current_exception(), true);
        return false;
    }
    put(std::move(opening), nullptr, false);
    for (;;) {
        std::unique_ptr<Block> b = emptyBlock();
        if (!b)
            return false;
        bool end = false;
        std::exception_ptr error;
        try {
            end = fill(*b);
        } catch (...) {
            error = std::current_exception();
        }
        put(std::move(b), error, false);
        if (error)
            return false;
        if (end)
            return true;
    }
}

std::unique_ptr<StagedReader::Block> StagedReader::emptyBlock() {
    std::unique_ptr<Block> b;
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] {
            return cancel_ || (queuedRows_ < aheadRows_ && queuedBytes_ < aheadBytes_);
        });
        if (cancel_)
            return nullptr;
        if (!free_.empty()) {
            b = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!b)
        b = std::make_unique<Block>();
    b->rows.resize(kBlockRows);
    return b;
}

void StagedReader::put(std::unique_ptr<Block> b, std::exception_ptr error, bool atOpening) {
    if (error) {
        // The rest of a failed table is read now, not when the taker reaches the failure: until
        // then it may want to know whether the link it no longer shares is still there.
        try {
            query_.close();
        } catch (...) {
            // a link lost with the read: nothing is left on it
        }
    }
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (b) {
            queuedRows_ += b->count;
            queuedBytes_ += b->bytes;
            full_.push_back(std::move(b));
        }
        if (error) {
            error_ = error;
            errorAtOpening_ = atOpening;
            done_ = true;
        }
    }
    changed_.notify_all();
}

bool StagedReader::fill(Block& b) {
    b.count = 0;
    b.bytes = 0;
    while (b.count < b.rows.size()) {
        if (query_.atEnd())
            return true;
        Row& row = b.rows[b.count];
        query_.read(row);
        b.bytes += RowBytes(row);
        ++b.count;
        query_.advance();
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
            // The reader is done: at the last table's end, or at an error, which belongs to
            // this table unless it is the next one's opening.
            const bool rowError = error_ && !errorAtOpening_;
            if (rowError && raise)
                std::rethrow_exception(error_);
            return rowError;
        }
        if (full_.front()->opens)
            return false; // the next table's: this one's rows are over
        current_ = std::move(full_.front());
        full_.pop_front();
        pos_ = 0;
        queuedRows_ -= current_->count;
        queuedBytes_ -= current_->bytes;
        changed_.notify_all();
    }
    return true;
}

std::int64_t StagedReader::NextTable() {
    std::unique_lock<std::mutex> hold(lock_);
    // Rows of the table before that were not taken are dropped with their block.
    if (current_) {
        free_.push_back(std::move(current_));
        changed_.notify_all();
    }
    for (;;) {
        changed_.wait(hold, [&] { return !full_.empty() || done_; });
        if (full_.empty()) {
            if (error_)
                std::rethrow_exception(error_);
            throw std::logic_error("StagedReader: no table left to open");
        }
        std::unique_ptr<Block> b = std::move(full_.front());
        full_.pop_front();
        queuedRows_ -= b->count;
        queuedBytes_ -= b->bytes;
        changed_.notify_all();
        if (b->opens)
            return b->staged;
        free_.push_back(std::move(b));
    }
}

bool StagedReader::Idle() {
    const std::lock_guard<std::mutex> hold(lock_);
    return done_;
}

bool StagedReader::More() {
    return next(false);
}

StagedReader::Taken StagedReader::Take(std::vector<Row>& rows, std::size_t most,
                                       std::size_t bytes) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        aheadRows_ = most;
        aheadBytes_ = bytes;
    }
    changed_.notify_all();
    Taken t;
    while (t.rows < most && t.bytes < bytes && next(true)) {
        if (rows.size() <= t.rows)
            rows.emplace_back();
        std::swap(rows[t.rows], current_->rows[pos_++]);
        t.bytes += RowBytes(rows[t.rows]);
        ++t.rows;
    }
    return t;
}
