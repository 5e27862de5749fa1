#pragma once
// A staged table's rows read on a thread of its own while the catalogue stores the rows before
// them: the reader stays at most a given number of rows (and a unit's bytes) ahead, in blocks
// recycled between the two threads, so memory does not grow with the table. From its start to
// its destruction the staging link and the query belong to the reader thread alone; the thread
// that takes the rows must not touch them. A read that fails is raised by Take at the row it
// failed on, after every row before it; rows read past the point where the taker stops are
// simply dropped.

#include "engine/ProductRow.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class StagedReader final {
public:
    // Reads one row of the query's current position into its argument; may throw.
    using ReadRow = std::function<void(ProductRow::Row&)>;
    // Says whether the query is past its last row, and moves it to the next one; may throw.
    using AtEnd = std::function<bool()>;
    using Advance = std::function<void()>;

    // Starts reading at once, as far ahead as `aheadRows` rows and `aheadBytes` bytes.
    StagedReader(ReadRow read, AtEnd atEnd, Advance advance, std::size_t aheadRows,
                 std::size_t aheadBytes);
    // Stops the reader and waits for it: the query is the caller's again.
    ~StagedReader();
    StagedReader(const StagedReader&) = delete;
    StagedReader& operator=(const StagedReader&) = delete;

    // Whether a row, or the reader's error, is still to be taken; waits for the reader to know.
    bool More();
    // Whether the reader has read the query to its end, so that it no longer touches it and
    // the link is idle (not after a failed read, which may leave the rest unread).
    bool Finished();
    // Swaps the next rows into rows[0..): as many as `most`, stopping once they hold `bytes`
    // (counted by RowBytes); returns how many, 0 after the last. Lets the reader go as far
    // ahead from now on. Rethrows the reader's error where it happened.
    std::size_t Take(std::vector<ProductRow::Row>& rows, std::size_t most, std::size_t bytes);

    // Bytes a row is counted as.
    static std::size_t RowBytes(const ProductRow::Row& row);

private:
    struct Block {
        std::vector<ProductRow::Row> rows;
        std::size_t count = 0;
        std::size_t bytes = 0;
    };
    void run();
    // Fills `b` from the query; true when the query is at its end.
    bool fill(Block& b);
    // Makes current_ a block with rows left; false at the end (rethrowing the reader's error
    // when `raise`).
    bool next(bool raise);

    ReadRow read_;
    AtEnd atEnd_;
    Advance advance_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Block>> full_;
    std::vector<std::unique_ptr<Block>> free_;
    std::size_t queuedRows_ = 0;
    std::size_t queuedBytes_ = 0;
    std::size_t aheadRows_;
    std::size_t aheadBytes_;
    bool done_ = false; // the reader put its last block, or its error, in the queue
    bool cancel_ = false;
    std::exception_ptr error_;

    std::unique_ptr<Block> current_; // the taker's, partly taken
    std::size_t pos_ = 0;
    std::thread thread_;
};
