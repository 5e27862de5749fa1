// Stored product codes read back: whatever text the server sends for a codprod value, the code it
// equals comes out in plain digits the catalogue would store as they are, or as nothing for a
// fraction, and never an exception. A text value counts as the number it starts with, so what
// follows that number changes nothing; a float's code is one the float column holds exactly.
// The first byte picks the column kind, the rest is the server's text.

#include "FuzzCheck.h"
#include "platform/text/InvalidValue.h"
#include "platform/text/NumberText.h"
#include "platform/text/StoredCode.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    using StoredCode::Column;
    const Column column = data[0] % 3 == 0   ? Column::Exact
                          : data[0] % 3 == 1 ? Column::Float
                                             : Column::Double;
    const std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::string code = StoredCode::Of(column, raw);
    if (!code.empty()) {
        std::string again;
        try {
            NumberText::toProductCode(code, again);
        } catch (const InvalidValue& e) {
            fuzz::fail("a code read back is a product code", raw, e.what());
        }
        FUZZ_CHECK(again == code, raw, again);
        FUZZ_CHECK(StoredCode::Holds(column, code), raw, code);
    }
    if (column == Column::Exact) {
        std::string direct;
        try {
            NumberText::toProductCode(raw, direct);
            FUZZ_CHECK(code == direct, raw, code);
        } catch (const InvalidValue&) {
        }
        const std::string longer = std::string(raw) + "x";
        FUZZ_CHECK(StoredCode::Of(column, longer) == code, raw, StoredCode::Of(column, longer));
    }
    return 0;
}
