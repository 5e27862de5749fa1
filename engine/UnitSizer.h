#pragma once
// How many staged rows the batched transfer's next unit holds, learnt from what the last full
// unit cost: a power of two rows, enough that its round trips are a small share of it, never so
// many that its locks are held long, nor so many that their staged text passes kUnitBytes,
// within the operator's batch_rows. Pure: it is told the seconds and bytes measured, so its
// rules can be checked without a server or a clock.

#include <cstddef>
#include <cstdint>

class UnitSizer final {
public:
    // The first unit's rows, before its cost is known.
    static constexpr std::size_t kFirstUnitRows = 2048;
    // Fewest rows a unit shrinks to: fewer would pay more in round trips than they save in locks.
    static constexpr std::size_t kLeastUnitRows = 256;
    // How long the rows of a unit may keep its locks, beyond the round trips every unit waits
    // for: another writer of the same codes waits that long at most. A table without
    // transactions is locked whole, readers included, so it is held for less.
    static constexpr double kLockSeconds = 0.5;
    static constexpr double kTableLockSeconds = 0.2;
    // The share of a unit's time its round trips may take.
    static constexpr double kRoundTripShare = 0.1;
    // The same for the run's last units, which buy a shorter wait for their lines at its end.
    static constexpr double kEndRoundTripShare = 0.2;
    // How many times larger than the last one a unit may grow.
    static constexpr std::size_t kMostGrowth = 4;
    // Staged text one unit holds at most (as StagedReader::RowBytes counts it). A unit's rows
    // are held several times over while it goes (the unit, the rows read ahead, the insert's
    // values and the client library's packet, the check's parameters), so this bounds the
    // program's memory whatever the table's size. 4 MiB is 8 192 rows of a typical product
    // (about 350 bytes): as many as a table of 10 000 rows reaches, and enough that the round
    // trips of a link of a few ms stay a small share of a unit; larger units were no faster.
    static constexpr std::size_t kUnitBytes = 4u << 20;
    // A far catalogue may have larger units, up to kFarUnitBytes, as far as needed to keep its
    // network round trips (SetRoundTrip) within kFarRoundTripShare of the rows' time: memory is
    // spent where it buys time, not where a slow commit alone asks for it.
    static constexpr std::size_t kFarUnitBytes = 16u << 20;
    static constexpr double kFarRoundTripShare = 0.2;
    // Rows per unit, at most (the operator's batch_rows; 0 counts as 1). A new cap starts
    // again from the first unit's size; the same one keeps what was learnt.
    void SetBatchRows(std::size_t batchRows);
    std::size_t BatchRows() const { return batchRows_; }
    // Rows the next unit holds.
    std::size_t UnitRows() const;
    // Rows the next unit holds when `left` rows remain to the run's end. The last rows go in
    // halves, none so small that its round trips pass kEndRoundTripShare of it but the last:
    // a unit's lines are reported only after its commit, and a window drawing them makes the
    // run's end wait for the last unit's lines, which are then few, the ones before it drawn
    // while the rows after them go. Until a unit has been learnt from, UnitRows.
    std::size_t UnitRowsBefore(std::size_t left) const;
    // A full unit of `rows` took `seconds` from its check to its commit's end, the commit alone
    // `commitSeconds`; `transactional`: its locks are the rows', not the whole table's.
    void Learn(std::size_t rows, double seconds, double commitSeconds, bool transactional);
    // `rows` rows about to go came to `bytes` of staged text: from now on a unit is a power of
    // two rows that fit UnitBytes at that size (tables of long texts get fewer rows a unit).
    void Measure(std::size_t rows, std::size_t bytes);
    // Staged text the next unit may hold: kUnitBytes, more for a far catalogue.
    std::size_t UnitBytes() const;
    // One network round trip to the catalogue takes `seconds` (0: not known, a near one).
    void SetRoundTrip(double seconds) { roundTrip_ = seconds; }

private:
    std::size_t batchRows_ = 1;
    std::size_t unitRows_ = 1;
    double rowBytes_ = 0; // staged text a row, as last measured; 0: not yet
    double roundTrip_ = 0;
    double farRows_ = 0; // rows that keep the round trips within kFarRoundTripShare
    // Fewest rows of one of the run's last units (kEndRoundTripShare); 0: not known yet.
    double endRows_ = 0;
};
