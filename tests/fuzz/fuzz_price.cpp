// Price normalisation: a price as the source rendered it ("1.234,56") goes to the server as a
// plain decimal. Checked on every input: the normalised text keeps every other character in
// order; a price that is accepted arrives with exactly the value it denotes read the Brazilian
// way; and any price the platform itself renders is accepted and arrives with the value shown.

#include "FuzzCheck.h"
#include "NumberModel.h"
#include "engine/PriceText.h"
#include "platform/text/InvalidValue.h"
#include "platform/text/NumberText.h"
#include "platform/text/ValueText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The price read the Brazilian way, without PriceText: "." groups thousands, "," marks decimals.
std::string brazilianAsSql(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ',')
            out += '.';
        else if (c != '.')
            out += c;
    }
    return out;
}

// What the server receives for a price, or nothing when the price is refused.
std::optional<std::string> sent(const std::string& normalised) {
    if (!NumberText::isNumber(normalised))
        return std::nullopt;
    try {
        return NumberText::toDecimal(normalised);
    } catch (const InvalidValue&) {
        return std::nullopt; // out of range
    }
}

// A rendered price, checked end to end: accepted, and its value is the one shown.
void checkRendered(const std::string& shown, std::string_view input) {
    if (shown == "NAN" || shown == "INF" || shown == "-INF")
        return; // no server column holds these; the insert refuses them
    const std::optional<std::string> decimal = sent(PriceText::Normalise(shown));
    FUZZ_CHECK(decimal.has_value(), input, shown);
    std::string asC = shown;
    for (char& c : asC)
        if (c == ',')
            c = '.';
    FUZZ_CHECK(fuzz::exactValue(*decimal) == fuzz::exactValue(asC), input,
               shown + " -> " + *decimal);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string normalised = PriceText::Normalise(text);
    FUZZ_CHECK(normalised == brazilianAsSql(text), text, normalised);
    FUZZ_CHECK(normalised.find(',') == std::string::npos, text, normalised);

    if (const std::optional<std::string> decimal = sent(normalised)) {
        FUZZ_CHECK(fuzz::plainDecimal(*decimal), text, *decimal);
        const std::optional<fuzz::Exact> model = fuzz::exactValue(normalised);
        FUZZ_CHECK(model.has_value(), text, *decimal);
        const std::optional<fuzz::Exact> back = fuzz::exactValue(*decimal);
        FUZZ_CHECK(model->magnitude() < -1000 ? back->zero() : *back == *model, text, *decimal);
    }

    // The same bytes as a double the source held, rendered as the platform shows it.
    if (size >= sizeof(double)) {
        double v;
        std::memcpy(&v, data, sizeof v);
        checkRendered(ValueText::formatFloat(v), text);
    }
    // And as a DECIMAL the server sent, when they look like one.
    if (fuzz::plainDecimal(text) && text.size() <= 67)
        checkRendered(ValueText::render(MYSQL_TYPE_NEWDECIMAL, text.data(), text.size()), text);
    return 0;
}
