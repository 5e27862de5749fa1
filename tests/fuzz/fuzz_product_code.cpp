// The product code rule: a code is accepted exactly when it is a whole number of at most 65
// digits (the widest whole number a catalogue column holds, DECIMAL(65,0)); it comes out as the
// catalogue stores it (no sign for zero, no leading zeros), with the same value, and normalising
// that again changes nothing.

#include "FuzzCheck.h"
#include "NumberModel.h"
#include "platform/text/InvalidValue.h"
#include "platform/text/NumberText.h"

#include <cstdint>

namespace {

// The code as its plain digits, when it is whole and has at most 65 of them.
std::optional<std::string> wholeValue(const fuzz::Exact& x) {
    if (x.zero())
        return "0";
    if (x.exponent < 0 || x.magnitude() > 65)
        return std::nullopt;
    return (x.negative ? "-" : "") + x.digits + std::string(static_cast<size_t>(x.exponent), '0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<fuzz::Exact> model = fuzz::exactValue(text);
    const std::optional<std::string> value = model ? wholeValue(*model) : std::nullopt;

    std::string code = "left over from before";
    try {
        NumberText::toProductCode(text, code);
    } catch (const InvalidValue& e) {
        const std::string what = e.what();
        FUZZ_CHECK(!value.has_value(), text, what);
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
    FUZZ_CHECK(code == *value, text, code);
    std::string again;
    NumberText::toProductCode(code, again);
    FUZZ_CHECK(again == code, text, again);
    return 0;
}
