// The batched transfer's unit sizes as they follow what a unit cost: a power of two rows, at
// least 256, at most four times the last unit, within the lock budget, the bound on a unit's
// staged text and the operator's cap.
// Needs no server: the seconds are given.

#include "engine/UnitSizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Unit {
    double perRowSeconds; // the rows' own time
    double commitSeconds; // one round trip
};

// A full unit of the sizer's current size that cost `u`.
void Learn(UnitSizer& sizer, const Unit& u, bool transactional = true) {
    const std::size_t rows = sizer.UnitRows();
    const double seconds = 3 * u.commitSeconds + u.perRowSeconds * static_cast<double>(rows);
    sizer.Learn(rows, seconds, u.commitSeconds, transactional);
}

TEST(UnitSizer, NextUnitFromOneUnitsCost) {
    struct Case {
        const char* what;
        std::size_t batchRows;
        Unit cost;
        bool transactional;
        std::size_t next;
    };
    // Every unit starts at 2048 rows (or the cap, where smaller).
    const Case cases[] = {
        // Round trips of 3 ms and rows of 10 us: 3000 rows make them a tenth; a power of two.
        {"round trips rule, power of two below", 50000, {1e-5, 1e-3}, true, 2048},
        // Round trips of 30 ms want 30000 rows: four times the last unit at most.
        {"growth capped at four times", 50000, {1e-5, 1e-2}, true, 8192},
        // A slow commit (1 s) would want huge units; 0.1 ms rows keep the locks 0.5 s at most.
        {"lock budget, transactions", 50000, {1e-4, 1.0}, true, 4096},
        {"lock budget, whole-table lock", 50000, {1e-4, 1.0}, false, 1024},
        // 10 ms rows would hold the locks 0.5 s with 50 rows: never fewer than 256.
        {"floor of 256", 50000, {1e-2, 1e-3}, true, 256},
        {"floor, whole-table lock", 50000, {1e-2, 1e-3}, false, 256},
        // Within the operator's cap, which need not be a power of two.
        {"operator's cap reached", 3000, {1e-6, 1e-2}, true, 3000},
        {"operator's cap below the floor", 100, {1e-2, 1e-3}, true, 100},
        {"operator's cap below the floor, fast", 100, {1e-6, 1e-2}, true, 100},
        // A commit slower than the whole unit (a stalled server): still four times at most.
        {"commit longer than the unit", 50000, {0, 1.0}, true, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnitSizer sizer;
        sizer.SetBatchRows(c.batchRows);
        Learn(sizer, c.cost, c.transactional);
        EXPECT_EQ(sizer.UnitRows(), c.next);
    }
}

TEST(UnitSizer, FollowsTheCostUnitByUnit) {
    UnitSizer sizer;
    sizer.SetBatchRows(50000);
    EXPECT_EQ(sizer.UnitRows(), UnitSizer::kFirstUnitRows);
    // A fast link with slow round trips grows four times per unit up to the operator's cap,
    // which it then keeps.
    const Unit fast{1e-6, 1e-2};
    const std::size_t growing[] = {8192, 32768, 50000, 50000};
    for (const std::size_t expected : growing) {
        Learn(sizer, fast);
        EXPECT_EQ(sizer.UnitRows(), expected);
    }
    // A busy server: down at once, to the floor at most.
    Learn(sizer, {1e-3, 1e-3});
    EXPECT_EQ(sizer.UnitRows(), 256u);
    Learn(sizer, {1e-1, 1e-3});
    EXPECT_EQ(sizer.UnitRows(), 256u);
    // And back up no faster than four times per unit.
    Learn(sizer, fast);
    EXPECT_EQ(sizer.UnitRows(), 1024u);
}

TEST(UnitSizer, OperatorsCap) {
    struct Case {
        std::size_t batchRows;
        std::size_t first; // the first unit's rows
    };
    const Case cases[] = {{0, 1},       {1, 1},       {2, 2},       {25, 25},
                          {2048, 2048}, {2049, 2048}, {50000, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.batchRows));
        UnitSizer sizer;
        sizer.SetBatchRows(c.batchRows);
        EXPECT_EQ(sizer.UnitRows(), c.first);
        EXPECT_EQ(sizer.BatchRows(), std::max<std::size_t>(c.batchRows, 1));
        // Never more than the cap, however cheap the rows.
        for (int i = 0; i < 5; ++i)
            Learn(sizer, {1e-7, 1e-2});
        EXPECT_EQ(sizer.UnitRows(), std::max<std::size_t>(c.batchRows, 1));
    }

    // The same cap again (each table of a run) keeps what was learnt; another starts over.
    UnitSizer sizer;
    sizer.SetBatchRows(50000);
    Learn(sizer, {1e-2, 1e-3});
    ASSERT_EQ(sizer.UnitRows(), 256u);
    sizer.SetBatchRows(50000);
    EXPECT_EQ(sizer.UnitRows(), 256u);
    sizer.SetBatchRows(40000);
    EXPECT_EQ(sizer.UnitRows(), UnitSizer::kFirstUnitRows);
    // A cap lowered below the learnt size bounds the next unit at once.
    sizer.SetBatchRows(50000);
    for (int i = 0; i < 3; ++i)
        Learn(sizer, {1e-6, 1e-2});
    ASSERT_EQ(sizer.UnitRows(), 50000u);
    sizer.SetBatchRows(300);
    EXPECT_EQ(sizer.UnitRows(), 300u);
}

TEST(UnitSizer, BoundByTheRowsStagedText) {
    struct Case {
        const char* what;
        std::size_t bytesPerRow;
        std::size_t batchRows;
        Unit cost;            // of a unit, whose round trip rule wants more rows than fit
        std::size_t next;     // after units that would grow to the cap
        double roundTrip = 0; // the network's alone
    };
    constexpr std::size_t kTypical = 350;
    const Case cases[] = {
        // 4 MiB over 350 bytes is 11 983 rows: the power of two below.
        {"typical rows", kTypical, 50000, {1e-6, 1e-3}, 8192},
        {"long texts", 4000, 50000, {1e-5, 1e-3}, 1024},
        // Below the floor of 256 where the rows demand it: memory comes first.
        {"rows of 64 KiB", 64 * 1024, 50000, {1e-4, 5e-4}, 64},
        {"one row larger than the bound", UnitSizer::kUnitBytes * 2, 50000, {1e-2, 1e-4}, 1},
        // The operator's cap below the bound is kept, even where it is no power of two.
        {"operator's cap below", kTypical, 3000, {1e-6, 1e-3}, 3000},
        // A catalogue 20 ms away: 30 000 rows keep its round trips within 20 % of the rows'
        // time, 10 MB; long texts reach the far bound of 16 MiB.
        {"far catalogue", kTypical, 50000, {1e-5, 2e-2}, 16384, 2e-2},
        {"far catalogue, long texts", 4000, 50000, {1e-5, 2e-2}, 4096, 2e-2},
        // A commit as slow, on a near server (a busy disk): no more memory for it.
        {"slow commit, near catalogue", kTypical, 50000, {1e-5, 2e-2}, 8192, 1e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnitSizer sizer;
        sizer.SetBatchRows(c.batchRows);
        sizer.SetRoundTrip(c.roundTrip);
        for (int i = 0; i < 5; ++i) {
            sizer.Measure(sizer.UnitRows(), sizer.UnitRows() * c.bytesPerRow);
            Learn(sizer, c.cost);
            EXPECT_LE(sizer.UnitBytes(), UnitSizer::kFarUnitBytes);
            EXPECT_LE(sizer.UnitRows() * c.bytesPerRow, std::max(sizer.UnitBytes(), c.bytesPerRow));
        }
        EXPECT_EQ(sizer.UnitRows(), c.next);
    }

    // A commit that stalls (the machine busy, a disk flush) while the check and the insert
    // took their usual time: a near catalogue's units stay within the near bound, a far one's
    // within what its round trips ask.
    struct Stall {
        const char* what;
        double roundTrip;
        double commitSeconds;
        std::size_t unitBytes; // after the stalled unit
    };
    const Stall stalls[] = {
        {"near, the commit a tenth of a second", 5e-5, 0.1, UnitSizer::kUnitBytes},
        {"near, the commit longer than the rows", 5e-5, 2.0, UnitSizer::kUnitBytes},
        {"near, the round trip not known", 0, 0.5, UnitSizer::kUnitBytes},
        // 20 ms away, rows of 6 us: 3 * 20 ms / (0.2 * 6 us) is 50 000 rows, past 16 MiB.
        {"far", 2e-2, 0.5, UnitSizer::kFarUnitBytes},
    };
    for (const Stall& s : stalls) {
        SCOPED_TRACE(s.what);
        UnitSizer sizer;
        sizer.SetBatchRows(50000);
        sizer.SetRoundTrip(s.roundTrip);
        for (int i = 0; i < 3; ++i) {
            const std::size_t rows = sizer.UnitRows();
            sizer.Measure(rows, rows * kTypical);
            const double rowsSeconds = 6e-6 * static_cast<double>(rows);
            // The usual units (a commit that writes to disk), then one whose commit stalls.
            const double commit = i < 2 ? std::max(s.roundTrip, 2e-3) : s.commitSeconds;
            sizer.Learn(rows, commit + 2 * s.roundTrip + rowsSeconds, commit, true);
        }
        EXPECT_EQ(sizer.UnitBytes(), s.unitBytes);
        EXPECT_LE(sizer.UnitRows() * kTypical, s.unitBytes);
    }

    // The bound follows the rows last measured, both ways; the cost rules still apply below it.
    UnitSizer sizer;
    sizer.SetBatchRows(50000);
    sizer.Measure(1000, 1000 * 4000);
    EXPECT_EQ(sizer.UnitRows(), 1024u);
    sizer.Measure(1000, 1000 * kTypical);
    EXPECT_EQ(sizer.UnitRows(), UnitSizer::kFirstUnitRows);
    Learn(sizer, {1e-2, 1e-3});
    EXPECT_EQ(sizer.UnitRows(), 256u);
    // Nothing measured says nothing.
    sizer.Measure(0, 0);
    EXPECT_EQ(sizer.UnitRows(), 256u);
}

// The units a run's last `left` rows go in, each as the sizer says.
std::vector<std::size_t> Ending(const UnitSizer& sizer, std::size_t left) {
    std::vector<std::size_t> units;
    while (left > 0) {
        units.push_back(std::min(left, sizer.UnitRowsBefore(left)));
        left -= units.back();
    }
    return units;
}

TEST(UnitSizer, TheRunsLastRowsGoInHalvesThatPayTheirRoundTrips) {
    struct Case {
        const char* what;
        std::size_t batchRows;
        Unit cost;
        double roundTrip;
        std::size_t left;
        std::vector<std::size_t> units;
    };
    const Case cases[] = {
        // Rows of 10 us, a commit of 1 ms: units of 2048 rows; one more unit costs its commit,
        // a fifth of 500 rows. Whole units while twice one is left, then halves down to 500.
        {"near catalogue", 50000, {1e-5, 1e-3}, 0, 10000, {2048, 2048, 2048, 1928, 964, 500, 464}},
        // A quick commit (0.1 ms) with the network's round trips of 0.05 ms: down to 100 rows.
        {"quick commit", 50000, {1e-5, 1e-4}, 5e-5, 1000, {256, 256, 244, 122, 100, 22}},
        // What is left of a unit and no more goes whole.
        {"fewer than the least", 50000, {1e-5, 1e-3}, 0, 450, {450}},
        // 20 ms away a unit more costs 60 ms: as many rows as the units are, and more.
        {"far catalogue", 50000, {1e-5, 2e-2}, 2e-2, 10000, {8192, 1808}},
        // The operator's cap holds at the end too.
        {"operator's cap", 100, {1e-5, 1e-3}, 0, 250, {100, 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnitSizer sizer;
        sizer.SetBatchRows(c.batchRows);
        sizer.SetRoundTrip(c.roundTrip);
        // Before a unit has been learnt from, whole units to the end.
        const std::size_t first = sizer.UnitRows();
        EXPECT_EQ(sizer.UnitRowsBefore(3), first);
        Learn(sizer, c.cost);
        EXPECT_EQ(Ending(sizer, c.left), c.units);
    }
}

} // namespace
