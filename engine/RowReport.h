#pragma once
// What the operator sees of each staged row, and the two counters: "TENTANDO", then either
// "Já existia" or the pending insert and "Cadastrado", then the total. Both transfers report
// through this one class, so a row reads the same however it was sent. One thread at a time:
// the run's.

#include "engine/ProductRow.h"
#include "engine/RunView.h"

#include <cstdint>
#include <string>

class RowReport final {
public:
    explicit RowReport(RunView& view) : view_(view) {}

    // The row is being tried: its "TENTANDO" line.
    void Trying(const ProductRow::Row& v);
    // The row's code is in the catalogue: nothing was written.
    void Existed(const ProductRow::Row& v);
    // The insert about to be sent for the row, in the pending-statement box.
    void Pending(const ProductRow::Row& v);
    // The row's insert stored it.
    void Inserted(const ProductRow::Row& v);
    // The row is done: the total moves.
    void Done();

    // A row whose fate is known, start to end.
    void Whole(const ProductRow::Row& v, bool existed);

    // Over all runs since the program started; never reset.
    std::int64_t TotalCount() const { return totalCount_; }
    std::int64_t InsertedCount() const { return insertedCount_; }

private:
    void line(const ProductRow::Row& v, const char* what);

    RunView& view_;
    std::string line_;
    std::int64_t totalCount_ = 0;
    std::int64_t insertedCount_ = 0;
};
