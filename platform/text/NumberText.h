#pragma once
// Checks that a text is a number as SQL writes it and turns it into the exact decimal text that
// is sent to the server, so codes and prices never pass through binary floating point.

#include <string>
#include <string_view>

namespace NumberText {

// True when `text`, less leading and trailing spaces (not tabs or line breaks), is an optional
// sign, digits with an optional "." and fraction digits, and an optional exponent ("E"/"e",
// optionally signed).
bool isNumber(std::string_view text);

// The number as plain decimal digits (exponent applied), e.g. " -1.5e3 " -> "-1500".
// Throws InvalidValue naming the text when it is not a number.
std::string toDecimal(std::string_view text);
// The same into `out`, reusing its storage.
void toDecimal(std::string_view text, std::string& out);

// A product code as the catalogue stores it: a whole number of up to 65 digits, written
// without exponent, fraction or leading zeros ("1.5e3" -> "1500", "007.0" -> "7"). Throws
// InvalidValue naming the text when it is not a number, has a fraction or is out of range.
void toProductCode(std::string_view text, std::string& out);

} // namespace NumberText
