#pragma once
// Control characters inside outside text (a value, a server's message) written so that what is
// shown or logged stays on one line and cannot drive a terminal or pass for a line of its own.

#include <string>
#include <string_view>

namespace ControlText {

enum class Style {
    // For a message: every control character (below space, and DEL) as \xNN, upper-case hex.
    Message,
    // For a log line: \n, \r and \t by name, other control characters as \xnn, and the C1
    // controls U+0080..U+009F (NEL, a line break to some readers, among them) as \u00nn.
    LogLine,
};

// Appends `text` to `out`, its control characters written as `style` says.
void Append(std::string& out, std::string_view text, Style style);
// `text` with its control characters written as `style` says.
std::string Escaped(std::string_view text, Style style);

// `text` on one line: each CR LF, and each CR or LF alone, becomes one space (a server's message
// is "MySQL Error Code: (N)" CR LF its own text).
std::string OneLine(std::string_view text);

} // namespace ControlText
