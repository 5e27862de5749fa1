#pragma once
// A stored result's rows as text, for the test servers' admin queries; NULL reads "NULL".

#include <mysql.h>

#include <string>
#include <vector>

// Takes ownership of `r` (may be null: no rows) and frees it.
inline std::vector<std::vector<std::string>> TakeRows(MYSQL_RES* r) {
    std::vector<std::vector<std::string>> out;
    if (!r)
        return out;
    const unsigned n = mysql_num_fields(r);
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
        const unsigned long* len = mysql_fetch_lengths(r);
        std::vector<std::string> v;
        for (unsigned i = 0; i < n; ++i)
            v.push_back(row[i] ? std::string(row[i], len[i]) : std::string("NULL"));
        out.push_back(std::move(v));
    }
    mysql_free_result(r);
    return out;
}
