#pragma once
// Product codes as the catalogue's codprod column holds them, compared as the values they are:
// a stored value read back in full (never through its display form), and whether the column
// can hold a code exactly at all. Codes are whole numbers in plain digits (NumberText).

#include <string>
#include <string_view>

namespace StoredCode {

// How codprod stores a number: exactly (integers, DECIMAL, text) or rounded to a binary float.
enum class Column { Exact, Float, Double };

// Column kind from information_schema's data_type ("float", "double", "bigint", ...).
Column ColumnOf(std::string_view dataType);

// True when `code` stored in such a column reads back as the same code.
bool Holds(Column column, std::string_view code);

// The code a stored value equals, as the server compares it with a number, in plain digits; the
// empty text when it equals no whole code (a fraction). `raw` is the server's own text of the
// value; a float column's is read as a float, so its every digit counts.
std::string Of(Column column, std::string_view raw);

} // namespace StoredCode
