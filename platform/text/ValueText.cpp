#include "platform/text/ValueText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ValueText {

namespace {

bool isFloatType(enum_field_types type) {
    switch (type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return true;
    default:
        return false;
    }
}

} // namespace

std::string formatFloat(double value) {
    if (value == 0 || std::isnan(value) || std::isinf(value)) {
        if (std::isnan(value))
            return "NAN";
        if (std::isinf(value))
            return value < 0 ? "-INF" : "INF";
        return "0";
    }
    // 15 significant digits, rounded once; the exponent decides the form.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    const char* p = buf;
    std::string out;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    std::string digits;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits += *p;
    const int exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1) {
            out += ',';
            out.append(digits, 1);
        }
        out += 'E';
        out += std::to_string(exponent);
        return out;
    }
    if (exponent < 0) {
        out += "0,";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    const size_t intLen = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
    } else {
        out.append(digits, 0, intLen);
        out += ',';
        out.append(digits, intLen);
    }
    return out;
}

// A DECIMAL's text ("-1234.50") with at most 15 significant digits, below 1E15 and not below
// 1E-5, passes through a double unchanged, so it can be rewritten directly: trailing fraction
// zeros and a bare mark dropped, "," for ".". Returns false when the slow path is needed.
bool decimalFastPath(const char* data, unsigned long length, std::string& out) {
    unsigned long i = 0;
    const bool negative = length > 0 && data[0] == '-';
    i = negative ? 1 : 0;
    unsigned long intStart = i;
    while (i < length && data[i] >= '0' && data[i] <= '9')
        ++i;
    const unsigned long intEnd = i;
    unsigned long fracStart = intEnd, fracEnd = intEnd;
    if (i < length && data[i] == '.') {
        fracStart = ++i;
        while (i < length && data[i] >= '0' && data[i] <= '9')
            ++i;
        fracEnd = i;
    }
    if (i != length || intEnd == intStart)
        return false;
    while (fracEnd > fracStart && data[fracEnd - 1] == '0')
        --fracEnd; // trailing fraction zeros
    while (intStart + 1 < intEnd && data[intStart] == '0')
        ++intStart; // leading zeros
    const bool intIsZero = intEnd - intStart == 1 && data[intStart] == '0';
    unsigned long significant;
    if (!intIsZero) {
        if (intEnd - intStart > 15)
            return false; // 1E15 and above: exponent form
        significant = (intEnd - intStart) + (fracEnd - fracStart);
    } else {
        if (fracEnd == fracStart) {
            out.assign("0");
            return true;
        }
        unsigned long firstDigit = fracStart;
        while (data[firstDigit] == '0')
            ++firstDigit;
        if (firstDigit - fracStart >= 5)
            return false; // below 1E-5: exponent form
        significant = fracEnd - firstDigit;
    }
    if (significant > 15)
        return false; // rounding to 15 digits: leave it to the double
    out.clear();
    if (negative)
        out += '-';
    out.append(data + intStart, intEnd - intStart);
    if (fracEnd > fracStart) {
        out += ',';
        out.append(data + fracStart, fracEnd - fracStart);
    }
    return true;
}

void render(enum_field_types type, const char* data, unsigned long length, std::string& out) {
    if (data == nullptr) {
        out.clear();
        return;
    }
    if (isFloatType(type)) {
        if ((type == MYSQL_TYPE_NEWDECIMAL || type == MYSQL_TYPE_DECIMAL) &&
            decimalFastPath(data, length, out))
            return;
        // Copied so strtod stops at its end: on the stack for the few dozen characters a server
        // sends, whole on the heap for anything longer (never cut, which would change the value).
        char buf[128];
        if (length < sizeof buf) {
            std::memcpy(buf, data, length);
            buf[length] = '\0';
            out = formatFloat(std::strtod(buf, nullptr));
        } else {
            out = formatFloat(std::strtod(std::string(data, length).c_str(), nullptr));
        }
        return;
    }
    // Integers arrive as their digits with a leading "-"; text stops at its first NUL.
    const void* nul = std::memchr(data, '\0', length);
    out.assign(data, nul ? static_cast<const char*>(nul) - data : length);
}

std::string render(enum_field_types type, const char* data, unsigned long length) {
    std::string out;
    render(type, data, length, out);
    return out;
}

} // namespace ValueText
