/*
 * Turns the raw bytes of a configuration file into the text its parser reads, choosing the
 * encoding by the byte-order mark. Decode is the entry: UTF-16 is converted unit by unit into
 * UTF-8, while anything else is copied through and, in some cases, checked sequence by sequence.
 * Failure comes back as a message for the operator and success as an empty string, so a caller
 * must test the result before using the text.
 */
#include "config/ConfigText.h"

#include <cstdint>

namespace ConfigText {

namespace {

const char kSaveAs[] = "save it again as UTF-8 (in Notepad: File, Save As, Encoding UTF-8)";

// Leading bits of the first byte give the length and each later byte carries six bits: U+00E7
// becomes C3 (0xC0 | 3) and A7 (0x80 | 0x27). Surrogates are not checked here, so the caller must
// have joined them.
void appendUtf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 after its byte-order mark; false at a lone surrogate or half a code unit.
bool fromUtf16(const std::string& bytes, bool bigEndian, std::string& out) {
    // An even size also lets unit() read i + 1 without a bounds check.
    if (bytes.size() % 2)
        return false;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    // Starts at 2 to step over the byte-order mark; a file holding only the mark gives empty text.
    for (std::size_t i = 2; i < bytes.size(); i += 2) {
        std::uint32_t cp = unit(i);
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 2 >= bytes.size())
                return false;
            const std::uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        appendUtf8(cp, out);
    }
    return true;
}

// Length of the UTF-8 sequence at `i`, 0 when none starts there (overlong forms, surrogates
// and values past U+10FFFF included).
std::size_t sequenceAt(const std::string& s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return 1;
    std::size_t n;
    std::uint32_t cp;
    // C0 and C1 are left out because they could only start overlong two-byte forms, so the later
    // check needs just lengths 3 and 4.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (d & 0x3F);
    }
    // E0 80 80 decodes to 0 and is refused as overlong; F4 90 80 80 gives 0x110000, past the last
    // code point.
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return n;
}

} // namespace

// Lines count from 1, so 0 is free to mean that every byte belongs to a valid sequence.
int FirstLineNotUtf8(const std::string& bytes) {
    int line = 1;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequenceAt(bytes, i);
        if (n == 0)
            return line;
        if (bytes[i] == '\n')
            ++line;
        i += n;
    }
    return 0;
}

std::string Decode(const std::string& bytes, const std::string& path, bool namesAreUtf8,
                   std::string& text) {
    const bool le = bytes.rfind("\xFF\xFE", 0) == 0;
    if (le || bytes.rfind("\xFE\xFF", 0) == 0) {
        text.clear();
        if (!fromUtf16(bytes, !le, text))
            return "The configuration file " + path +
                   " starts as UTF-16 but is not whole UTF-16 text (half a character, or half "
                   "of a pair): " +
                   kSaveAs;
        return {};
    }
    // The mark is dropped so that it does not become part of the first line.
    const bool bom = bytes.rfind("\xEF\xBB\xBF", 0) == 0;
    text = bom ? bytes.substr(3) : bytes;
    // With a byte-order mark the file says it is UTF-8; on Windows nothing else can be meant.
    if (bom || namesAreUtf8) {
        // Without a mark and with namesAreUtf8 false, the bytes pass unchecked, so text may then
        // hold bytes that are not UTF-8.
        if (const int line = FirstLineNotUtf8(text))
            return "The configuration file " + path + " is neither UTF-8 nor UTF-16: line " +
                   std::to_string(line) +
                   " holds bytes that are not UTF-8 (as a file saved in the ANSI code page "
                   "writes \"ç\" or \"ã\"); " +
                   kSaveAs;
    }
    return {};
}

} // namespace ConfigText
