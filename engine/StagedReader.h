#pragma once
// Staged tables' rows read on a thread of their own while the catalogue stores the rows before
// them, one table after another: the reader stays at most a given number of rows (and a unit's
// bytes) ahead, across the end of a table into the next one, in blocks recycled between the two
// threads, so memory does not grow with the tables. From its start to its destruction the
// staging link and the query belong to the reader thread alone; the thread that takes the rows
// must not touch them. A table that fails to open is raised by NextTable, a read that fails by
// Take at the row it failed on, each after every row before it; rows read past the point where
// the taker stops are simply dropped.

#include "engine/ProductRow.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class StagedReader final {
public:
    // Opens the `table`-th table at its first row and says how many rows it holds; may throw.
    using OpenTable = std::function<std::int64_t(std::size_t table)>;
    // Reads one row of the query's current position into its argument; may throw.
    using ReadRow = std::function<void(ProductRow::Row&)>;
    // Says whether the query is past its last row, and moves it to the next one; may throw.
    using AtEnd = std::function<bool()>;
    using Advance = std::function<void()>;
    // After a failure: reads what is left of the query, so that the link is idle; may throw.
    using Close = std::function<void()>;

    struct Query {
        OpenTable open;
        ReadRow read;
        AtEnd atEnd;
        Advance advance;
        Close close;
    };

    // Starts reading `tables` tables at once, as far ahead as `aheadRows` rows and `aheadBytes`
    // bytes.
    StagedReader(std::size_t tables, Query query, std::size_t aheadRows, std::size_t aheadBytes);
    // Stops the reader and waits for it: the query is the caller's again.
    ~StagedReader();
    StagedReader(const StagedReader&) = delete;
    StagedReader& operator=(const StagedReader&) = delete;

    // Moves on to the next table, once the rows of the one before are taken: its row count, as
    // its opening said. Rethrows the error its opening met.
    std::int64_t NextTable();
    // Whether a row of the current table, or the reader's error, is still to be taken; waits for
    // the reader to know.
    bool More();
    // Whether the reader is done with the query and the link is idle: every table read to its
    // end, or stopped at a failure and what it had open closed.
    bool Idle();
    // What a Take handed over: its rows and the bytes they are counted as.
    struct Taken {
        std::size_t rows = 0;
        std::size_t bytes = 0;
    };
    // Swaps the current table's next rows into rows[0..): as many as `most`, stopping once they
    // hold `bytes` (counted by RowBytes); no rows after its last. Lets the reader go as far
    // ahead from now on. Rethrows the reader's error where it happened.
    Taken Take(std::vector<ProductRow::Row>& rows, std::size_t most, std::size_t bytes);

    // Bytes a row is counted as.
    static std::size_t RowBytes(const ProductRow::Row& row);

private:
    struct Block {
        std::vector<ProductRow::Row> rows;
        std::size_t count = 0;
        std::size_t bytes = 0;
        bool opens = false;      // the start of a table, whose rows follow
        std::int64_t staged = 0; // the table's row count, when it opens one
    };
    void run();
    // Reads one table, from its opening to its end; false when the reader is to stop.
    bool readTable(std::size_t table);
    // Waits for room ahead, then hands back a block to fill; null when cancelled.
    std::unique_ptr<Block> emptyBlock();
    // Queues a filled block; with `error`, the reader's last.
    void put(std::unique_ptr<Block> b, std::exception_ptr error, bool atOpening);
    // Fills `b` from the query; true when the query is at its end.
    bool fill(Block& b);
    // Makes current_ a block with rows of the current table left; false at the table's end
    // (rethrowing the reader's error when `raise`).
    bool next(bool raise);

    std::size_t tables_;
    Query query_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Block>> full_;
    std::vector<std::unique_ptr<Block>> free_;
    std::size_t queuedRows_ = 0;
    std::size_t queuedBytes_ = 0;
    std::size_t aheadRows_;
    std::size_t aheadBytes_;
    bool done_ = false; // the reader put its last block, or its error, in the queue: it is idle
    bool cancel_ = false;
    bool finished_ = false; // every table read to its end
    std::exception_ptr error_;
    bool errorAtOpening_ = false; // error_ is a table's opening's, not a row's

    std::unique_ptr<Block> current_; // the taker's, partly taken
    std::size_t pos_ = 0;
    std::thread thread_;
};
