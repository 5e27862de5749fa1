#pragma once
// The exact value a number text denotes, worked out apart from NumberText (a state machine and
// plain digit strings), for the fuzz targets to compare its answers with.

#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

// ±digits × 10^exponent, digits without leading or trailing zeros; zero has no digits.
struct Exact {
    bool negative = false;
    std::string digits;
    long long exponent = 0;

    bool zero() const { return digits.empty(); }
    // Digits before the decimal point: the value lies in [10^(m-1), 10^m).
    long long magnitude() const { return static_cast<long long>(digits.size()) + exponent; }
    bool operator==(const Exact& o) const {
        if (zero() || o.zero())
            return zero() && o.zero(); // -0 is 0
        return negative == o.negative && digits == o.digits && exponent == o.exponent;
    }
};

// SQL's number: spaces, a sign, digits with a point somewhere (at least one digit), an exponent
// with its own sign, spaces. Only the space pads; nothing else is allowed.
inline std::optional<Exact> exactValue(std::string_view text) {
    enum State { Lead, Sign, Int, PointNoInt, Frac, E, ESign, EDigits, Trail };
    State st = Lead;
    Exact x;
    std::string mantissa;
    long long pointShift = 0; // fraction digits seen
    long long exp = 0;
    bool expNegative = false;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        switch (st) {
        case Lead:
            if (c == ' ')
                continue;
            if (c == '+' || c == '-') {
                x.negative = c == '-';
                st = Sign;
            } else if (digit) {
                mantissa += c;
                st = Int;
            } else if (c == '.') {
                st = PointNoInt;
            } else {
                return std::nullopt;
            }
            break;
        case Sign:
            if (digit) {
                mantissa += c;
                st = Int;
            } else if (c == '.') {
                st = PointNoInt;
            } else {
                return std::nullopt;
            }
            break;
        case Int:
            if (digit)
                mantissa += c;
            else if (c == '.')
                st = Frac;
            else if (c == 'e' || c == 'E')
                st = E;
            else if (c == ' ')
                st = Trail;
            else
                return std::nullopt;
            break;
        case PointNoInt:
            if (!digit)
                return std::nullopt;
            mantissa += c;
            ++pointShift;
            st = Frac;
            break;
        case Frac:
            if (digit) {
                mantissa += c;
                ++pointShift;
            } else if (c == 'e' || c == 'E') {
                st = E;
            } else if (c == ' ') {
                st = Trail;
            } else {
                return std::nullopt;
            }
            break;
        case E:
            if (c == '+' || c == '-') {
                expNegative = c == '-';
                st = ESign;
                break;
            }
            [[fallthrough]];
        case ESign:
        case EDigits:
            if (digit) {
                if (exp < 1000000000000000LL) // far past any magnitude that is accepted
                    exp = exp * 10 + (c - '0');
                st = EDigits;
            } else if (c == ' ' && st == EDigits) {
                st = Trail;
            } else {
                return std::nullopt;
            }
            break;
        case Trail:
            if (c != ' ')
                return std::nullopt;
            break;
        }
    }
    if (st != Int && st != Frac && st != EDigits && st != Trail)
        return std::nullopt;
    const auto first = mantissa.find_first_not_of('0');
    if (first == std::string::npos)
        return Exact{}; // zero
    const auto last = mantissa.find_last_not_of('0');
    x.digits = mantissa.substr(first, last - first + 1);
    x.exponent = static_cast<long long>(mantissa.size() - 1 - last) - pointShift +
                 (expNegative ? -exp : exp);
    return x;
}

// Whether `text` is a plain decimal: an optional "-", digits, and a "." followed by digits.
inline bool plainDecimal(std::string_view text) {
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i == start)
        return false;
    if (i == text.size())
        return true;
    if (text[i] != '.')
        return false;
    const std::size_t frac = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    return i > frac && i == text.size();
}

} // namespace fuzz
