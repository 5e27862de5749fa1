#pragma once
// The configuration file's bytes as the reader takes them: UTF-8 with or without a byte-order
// mark, or UTF-16 (little- or big-endian) with one, as Notepad saves it. Qt-free.

#include <string>

namespace ConfigText {

// `bytes` as UTF-8 without a byte-order mark. A UTF-16 file is converted; its text must be
// whole UTF-16. With `namesAreUtf8` (Windows, where every name is Unicode) a file without a
// byte-order mark must be UTF-8; elsewhere its bytes are kept as written, since a folder's name
// there is bytes. Returns the problem naming `path` and how to save the file; empty when `text`
// holds the file.
std::string Decode(const std::string& bytes, const std::string& path, bool namesAreUtf8,
                   std::string& text);

// The line (from 1) of the first byte that is not part of UTF-8 text; 0 when all of it is.
int FirstLineNotUtf8(const std::string& bytes);

} // namespace ConfigText
