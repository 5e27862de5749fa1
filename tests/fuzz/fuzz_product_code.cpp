// The product code rule: a code is accepted exactly when it is a whole number in the signed
// 64-bit range; it comes out as the catalogue stores it (no sign for zero, no leading zeros), with
// the same value, and normalising that again changes nothing.

#include "FuzzCheck.h"
#include "NumberModel.h"
#include "platform/DatabaseError.h"
#include "platform/NumberText.h"

#include <cstdint>

namespace {

// The code's value when it fits 64 bits signed, worked out with 128-bit arithmetic.
std::optional<__int128> wholeValue(const fuzz::Exact& x) {
    if (x.zero())
        return 0;
    if (x.exponent < 0 || x.magnitude() > 20)
        return std::nullopt;
    __int128 v = 0;
    for (char c : x.digits)
        v = v * 10 + (c - '0');
    for (long long i = 0; i < x.exponent; ++i)
        v *= 10;
    if (x.negative)
        v = -v;
    const __int128 low = -(static_cast<__int128>(1) << 63);
    const __int128 high = (static_cast<__int128>(1) << 63) - 1;
    if (v < low || v > high)
        return std::nullopt;
    return v;
}

std::string decimalText(__int128 v) {
    if (v == 0)
        return "0";
    const bool negative = v < 0;
    std::string s;
    while (v != 0) {
        const int d = static_cast<int>(v % 10);
        s.insert(s.begin(), static_cast<char>('0' + (d < 0 ? -d : d)));
        v /= 10;
    }
    return negative ? "-" + s : s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<fuzz::Exact> model = fuzz::exactValue(text);
    const std::optional<__int128> value = model ? wholeValue(*model) : std::nullopt;

    std::string code = "left over from before";
    try {
        NumberText::toProductCode(text, code);
    } catch (const DatabaseError& e) {
        const std::string what = e.what();
        FUZZ_CHECK(!value.has_value(), text, what);
        FUZZ_CHECK(e.WhatCause() == DatabaseError::Cause::BadValue, text, what);
        const std::string quoted = fuzz::quotedValue(text);
        const char* why = !model ? " is not a valid number"
                          : model->exponent < 0
                              ? " is not a whole number: a product code must be one"
                              : " is out of range for a product code";
        // A number too large for any column is out of range before it is looked at as a code.
        if (model && model->magnitude() > 1000)
            why = " is out of range";
        FUZZ_CHECK(what.rfind(quoted + why, 0) == 0, text, what);
        FUZZ_CHECK(!fuzz::hasControl(what), text, what);
        return 0;
    }
    FUZZ_CHECK(value.has_value(), text, code);
    FUZZ_CHECK(code == decimalText(*value), text, code);
    std::string again;
    NumberText::toProductCode(code, again);
    FUZZ_CHECK(again == code, text, again);
    return 0;
}
