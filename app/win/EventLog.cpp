/*
 * Keeps the registry key that makes a name a source of the Application log, and writes errors
 * under that name. Register and Unregister reach the same key through keyOf. Register returns the
 * system's message on failure, while Error gives up silently, so that logging a failure does not
 * cause another one.
 */
#include "app/win/EventLog.h"

#include "platform/files/win/WideText.h"

#include <windows.h>

namespace EventLog {

namespace {

// IMPORTADOR_EVENT_ERROR of messages.mc: severity error, message 1, whose text is "%1".
constexpr DWORD kErrorEvent = 0xC0000001;

std::wstring keyOf(const std::string& source) {
    return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" +
           WideText::FromUtf8(source);
}

} // namespace

std::string Register(const std::string& source, const std::wstring& program) {
    HKEY key = nullptr;
    LSTATUS r = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyOf(source).c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &key, nullptr);
    if (r != ERROR_SUCCESS)
        return WideText::SystemMessage(static_cast<unsigned long>(r));
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // The size is in bytes and counts the closing null: a path of 20 characters gives (20 + 1) * 2
    // = 42.
    r = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                         reinterpret_cast<const BYTE*>(program.c_str()),
                         static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
    if (r == ERROR_SUCCESS)
        r = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&types), sizeof types);
    ::RegCloseKey(key);
    return r == ERROR_SUCCESS ? std::string()
                              : WideText::SystemMessage(static_cast<unsigned long>(r));
}

bool Unregister(const std::string& source) {
    const LSTATUS r = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, keyOf(source).c_str());
    // A key that is already missing counts as removed, so a repeated removal succeeds too.
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

void Error(const std::string& source, const std::string& text) {
    std::wstring wide, name;
    try {
        wide = WideText::FromUtf8(text);
        name = WideText::FromUtf8(source);
    } catch (...) {
        // Text that cannot be converted is dropped, so no exception reaches the caller that is
        // reporting an error.
        return;
    }
    const HANDLE log = ::RegisterEventSourceW(nullptr, name.c_str());
    if (!log)
        return;
    const wchar_t* strings[] = {wide.c_str()};
    ::ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, kErrorEvent, nullptr, 1, 0, strings, nullptr);
    ::DeregisterEventSource(log);
}

} // namespace EventLog
