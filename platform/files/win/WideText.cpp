/*
 * Converts between UTF-8 and UTF-16 by calling the Windows converter twice, first without a buffer
 * to learn the length, then to fill a string of that size. Malformed UTF-8 throws, and error text
 * from the system goes out through ToUtf8.
 */
#include "platform/files/win/WideText.h"

#include <stdexcept>
#include <windows.h>

namespace WideText {

std::wstring FromUtf8(const std::string& text) {
    // The converter fails on a zero length, so without this an empty string would throw as bad
    // UTF-8.
    if (text.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                        static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        throw std::runtime_error("Not UTF-8: " + text);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          out.data(), n);
    return out;
}

std::string ToUtf8(const std::wstring& text) {
    if (text.empty())
        return {};
    // With flags 0 an unpaired surrogate becomes U+FFFD instead of failing the call.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                              nullptr, nullptr);
    return out;
}

std::string SystemMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    // The system allocates the text and stores its address in buffer, hence the cast here and
    // LocalFree below.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer)
        ::LocalFree(buffer);
    // "Access is denied.\r\n" becomes "Access is denied", ready to sit inside a longer sentence.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    return text.empty() ? "Windows error " + std::to_string(code) : ToUtf8(text);
}

} // namespace WideText
