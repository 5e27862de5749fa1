// The number grammar of parameters: every text is judged as the model judges it, and an
// accepted one becomes a plain decimal of exactly the same value (or 0 below 1E-1000), which
// the server takes as it is.

#include "FuzzCheck.h"
#include "NumberModel.h"
#include "platform/text/InvalidValue.h"
#include "platform/text/NumberText.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<fuzz::Exact> model = fuzz::exactValue(text);
    FUZZ_CHECK(NumberText::isNumber(text) == model.has_value(), text, "");

    std::string out = "left over from before";
    bool accepted = false;
    try {
        NumberText::toDecimal(text, out);
        accepted = true;
    } catch (const InvalidValue& e) {
        const std::string what = e.what();
        FUZZ_CHECK(what.rfind(fuzz::quotedValue(text), 0) == 0, text, what);
        FUZZ_CHECK(!fuzz::hasControl(what), text, what);
        if (model)
            FUZZ_CHECK(model->magnitude() > 1000 && what.find("out of range") != std::string::npos,
                       text, what);
    }
    if (!accepted)
        return 0;
    FUZZ_CHECK(model.has_value(), text, out);
    FUZZ_CHECK(model->zero() || model->magnitude() <= 1000, text, out);
    FUZZ_CHECK(fuzz::plainDecimal(out), text, out);
    const std::optional<fuzz::Exact> sent = fuzz::exactValue(out);
    FUZZ_CHECK(sent.has_value(), text, out);
    if (model->magnitude() < -1000)
        FUZZ_CHECK(sent->zero(), text, out); // no column holds a thousand places
    else
        FUZZ_CHECK(*sent == *model, text, out);
    // What is sent is already in its final form.
    FUZZ_CHECK(NumberText::toDecimal(out) == out, text, out);
    return 0;
}
