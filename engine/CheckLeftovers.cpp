#include "engine/CheckLeftovers.h"

#include "engine/FixedValues.h"
#include "engine/SqlTexts.h"
#include "platform/files/FileLock.h"
#include "platform/files/WinFile.h"

#include <filesystem>
#include <set>

namespace CheckLeftovers {

namespace {

constexpr const char* kFilePrefix = "importador-check-";
constexpr const char* kFileSuffix = ".tmp";
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kTablePrefix = "importador_check_";

// The PID in `name` = prefix + digits + suffix, or 0 when it has another form.
long pidIn(const std::string& name, const std::string& prefix, const std::string& suffix) {
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
        digits[0] == '0')
        return 0;
    return std::stol(digits);
}

} // namespace

std::string ProbeFileName(long pid) {
    return kFilePrefix + std::to_string(pid) + kFileSuffix;
}

std::string LockFileName(long pid) {
    return kFilePrefix + std::to_string(pid) + kLockSuffix;
}

std::string TableName(long pid) {
    return kTablePrefix + std::to_string(pid);
}

void RemoveStale(const std::string& dir, const std::function<void(const std::string&)>& exec) {
    std::set<long> files, tables, locks;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (const long pid = pidIn(name, kFilePrefix, kFileSuffix))
            files.insert(pid);
        if (const long pid = pidIn(name, kFilePrefix, kLockSuffix))
            locks.insert(pid);
        // A table file, or the temporary file of a copy to one that was cut short.
        const std::size_t dot = name.find('.');
        if (dot != std::string::npos)
            for (const char* ext : FixedValues::kTableFileExtensions) {
                const std::string rest = name.substr(dot);
                if (rest == ext || rest.rfind(std::string(ext) + ".importador-", 0) == 0)
                    if (const long pid = pidIn(name.substr(0, dot) + ext, kTablePrefix, ext))
                        tables.insert(pid);
            }
    }
    std::set<long> checks = files;
    checks.insert(tables.begin(), tables.end());
    checks.insert(locks.begin(), locks.end());
    for (const long pid : checks) {
        // A live check holds its lock: leftovers go only when the lock can be taken here (its
        // file then goes last, with the lock), or when its check never made one or is gone.
        const FileLock lock(dir + LockFileName(pid), FileLock::Mode::Existing);
        if (lock.Status() != FileLock::State::Held && lock.Status() != FileLock::State::Absent)
            continue;
        if (files.count(pid))
            WinFile::DeleteFileA(dir + ProbeFileName(pid));
        if (!tables.count(pid))
            continue;
        const std::string base = dir + TableName(pid);
        // The server's drop deletes what a link at a table file points to: remove the link.
        for (const char* ext : FixedValues::kTableFileExtensions)
            WinFile::RemoveSymlink(base + ext);
        try {
            exec(SqlTexts::DropStaged(TableName(pid)));
        } catch (...) {
            // Files the server cannot take as a table (one of three): removed below.
        }
        for (const char* ext : FixedValues::kTableFileExtensions) {
            WinFile::DeleteFileA(base + ext);
            WinFile::RemoveTemporaryCopies(base + ext);
        }
        try {
            exec(SqlTexts::FlushTable(TableName(pid)));
        } catch (...) {
        }
    }
}

} // namespace CheckLeftovers
