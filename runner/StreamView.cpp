#include "runner/StreamView.h"

#include <cerrno>
#include <cstring>

namespace {

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    static const char hex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += hex[(value >> shift) & 0xF];
}

} // namespace

std::string StreamView::Escaped(std::string_view text) {
    std::string out;
    AppendEscaped(out, text);
    return out;
}

void StreamView::AppendEscaped(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            appendHex(out, "\\x", c, 2);
        else if (c == 0xC2 && i + 1 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F in UTF-8: C1 controls, NEL (a line break to some readers) among them.
            appendHex(out, "\\u", static_cast<unsigned char>(text[++i]), 4);
        } else
            out += static_cast<char>(c);
    }
}

void StreamView::LogLine(std::string_view text) {
    line_.clear();
    AppendEscaped(line_, text); // reuses the buffer: one line per row, on the per-row path
    line_ += '\n';
    // As it happens: a reader (the journal, a pipe) sees each line when it is logged.
    if (std::fwrite(line_.data(), 1, line_.size(), out_) != line_.size() ||
        std::fflush(out_) != 0) {
        if (writeProblem_.empty())
            writeProblem_ = std::strerror(errno);
        std::clearerr(out_);
    }
}
