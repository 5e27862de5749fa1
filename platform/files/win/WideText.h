#pragma once
// UTF-8 inside the program, UTF-16 at the Windows API: every path and message crosses here, so
// a folder named "Importação" is the same folder on both sides.

#include <string>

namespace WideText {

// Throws std::runtime_error for bytes that are not UTF-8 (they would name another file).
std::wstring FromUtf8(const std::string& text);
std::string ToUtf8(const std::wstring& text);
// The system's text for a Windows error code, in UTF-8, without the trailing line break.
std::string SystemMessage(unsigned long code);

} // namespace WideText
