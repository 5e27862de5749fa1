/*
 * Makes control characters visible as escapes, or flattens line breaks to spaces. Backslashes
 * already in the text pass unchanged, so escaping cannot be reliably reversed.
 */
#include "platform/text/ControlText.h"

namespace ControlText {

namespace {

void appendHex(std::string& out, const char* prefix, unsigned value, int digits, bool upper) {
    const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out += prefix;
    // Highest digit first: 0x1B with two digits uses shifts 4 and 0, giving "1" then "B".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += hex[(value >> shift) & 0xF];
}

} // namespace

void Append(std::string& out, std::string_view text, Style style) {
    const bool line = style == Style::LogLine;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (line && c == '\n')
            out += "\\n";
        else if (line && c == '\r')
            out += "\\r";
        else if (line && c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            appendHex(out, "\\x", c, 2, !line);
        else if (line && c == 0xC2 && i + 1 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            appendHex(out, "\\u", static_cast<unsigned char>(text[++i]), 4, false);
        else
            out += static_cast<char>(c);
    }
}

std::string Escaped(std::string_view text, Style style) {
    std::string out;
    out.reserve(text.size());
    Append(out, text, style);
    return out;
}

std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Skipping to the \n makes a CR LF pair one space, not two.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        out += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
    }
    return out;
}

} // namespace ControlText
