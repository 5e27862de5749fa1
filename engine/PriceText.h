#pragma once
// Price normalisation: a price read as "1.234,56" goes to the server as "1234.56".

#include <string>
#include <string_view>

namespace PriceText {

// Removes every "."; everything else stays in order.
std::string StripDots(std::string_view text);
// Replaces every "," by ".".
std::string CommaToPoint(std::string_view text);
// CommaToPoint(StripDots(text)).
std::string Normalise(std::string_view text);

} // namespace PriceText
