#pragma once
// Renders a column value as the text the operator's platform showed for it: Brazilian
// Portuguese numbers ("12,5"), text up to its first NUL, NULL as the empty text.

#include <mariadb/mysql.h>
#include <string>
#include <string_view>

namespace ValueText {

// The value as the server sent it in its text form; data == nullptr means NULL.
std::string render(enum_field_types type, const char* data, unsigned long length);
// The same, written into `out` (its storage is reused: no allocation per value on a hot path).
void render(enum_field_types type, const char* data, unsigned long length, std::string& out);

// A double with up to 15 significant digits, "," as the decimal mark, no thousands marks,
// trailing zeros dropped, exponent form ("1E15", "1,5E-7") at 1E15 and above or below 1E-5.
std::string formatFloat(double value);

} // namespace ValueText
