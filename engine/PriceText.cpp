/*
 * Rewrites price text character by character, without checking that it is a number.
 */
#include "engine/PriceText.h"

namespace PriceText {

std::string StripDots(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '.')
            out += c;
    return out;
}

std::string CommaToPoint(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == ',')
            c = '.';
    return out;
}

std::string Normalise(std::string_view text) {
    // Dots must go first: the other order would turn "1.234,56" into "123456".
    return CommaToPoint(StripDots(text));
}

} // namespace PriceText
