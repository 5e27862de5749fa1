/*
 * Stores the text of a failed statement with its values masked. SetStatement passes the text
 * through ElideValues, which makes one pass from left to right and either copies a piece or
 * replaces it with "?".
 */
#include "platform/db/DatabaseError.h"

namespace {

// Bytes from 0x80 up count as name characters, so a digit after an accented UTF-8 letter is not
// mistaken for a number.
bool isNameChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

} // namespace

void DatabaseError::SetStatement(std::string_view text) {
    if (statement_.empty())
        statement_ = ElideValues(text);
}

std::string DatabaseError::ElideValues(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            // A string literal: a doubled quote or a backslash escape stays inside it.
            std::size_t j = i + 1;
            // The doubled quote is tested before the closing one, so 'O''Brien' becomes a single
            // "?". If the literal never closes, j reaches the end and the rest is masked too.
            while (j < text.size()) {
                if (text[j] == '\\' && j + 1 < text.size()) {
                    j += 2;
                } else if (text[j] == c && j + 1 < text.size() && text[j + 1] == c) {
                    j += 2;
                } else if (text[j] == c) {
                    ++j;
                    break;
                } else {
                    ++j;
                }
            }
            out += '?';
            i = j;
        } else if (c == '`') {
            // A quoted name stays.
            const std::size_t end = text.find('`', i + 1);
            const std::size_t j = end == std::string_view::npos ? text.size() : end + 1;
            // Copying the name whole keeps digits and quotes inside it away from the other
            // branches.
            out.append(text.substr(i, j - i));
            i = j;
        } else if (c >= '0' && c <= '9' && (i == 0 || !isNameChar(text[i - 1]))) {
            // A number, with its fraction and exponent (a name may not start with a digit here).
            std::size_t j = i;
            // Name characters are taken too, so 0xFF becomes one "?". A sign joins only after an
            // e: 1.5e-3 gives "?" but 5-3 gives "?-?". The first character is a digit, so text[j -
            // 1] stays inside the number.
            while (j < text.size() && (isNameChar(text[j]) || text[j] == '.' ||
                                       ((text[j] == '+' || text[j] == '-') &&
                                        (text[j - 1] == 'e' || text[j - 1] == 'E'))))
                ++j;
            out += '?';
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}
