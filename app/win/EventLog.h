#pragma once
// The Application event log's source importador: registered by --install-service, written
// to by the service with each failed run's error, so Windows' own monitoring sees it.

#include <string>

namespace EventLog {

// Registers `source` with `program` holding its message table; returns the problem, empty
// when done.
std::string Register(const std::string& source, const std::wstring& program);
// Removes the registration; true when it is gone (or never was).
bool Unregister(const std::string& source);
// Writes `text` (UTF-8) as an error of `source`; nothing when the log cannot be reached.
void Error(const std::string& source, const std::string& text);

} // namespace EventLog
