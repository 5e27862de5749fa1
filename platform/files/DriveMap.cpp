#include "platform/files/DriveMap.h"

#include "platform/ConfigError.h"

#include <cctype>

DriveMap::DriveMap(std::map<char, std::string> drives, std::string origin)
    : drives_(std::move(drives)), origin_(std::move(origin)) {
}

namespace {

#ifdef _WIN32
// Drive letters are the system's own: a mapping is optional and a path keeps its separators.
constexpr bool kRealDrives = true;
constexpr char kSeparator = '\\';
#else
constexpr bool kRealDrives = false;
constexpr char kSeparator = '/';
#endif

} // namespace

void DriveMap::require(char letter) const {
    if (kRealDrives)
        return;
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (drives_.find(up) == drives_.end())
        throw ConfigError(std::string("Drive ") + up + ": is not mapped to a directory: add " + up +
                          "=<directory> to the [drives] section of " + origin_);
}

bool DriveMap::mapped(char letter) const {
    return drives_.count(static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) > 0;
}

std::string DriveMap::resolve(const std::string& windowsPath) const {
    if (windowsPath.size() < 2 || windowsPath[1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(windowsPath[0])))
        return windowsPath;
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(windowsPath[0])));
    require(up);
    const auto mapped = drives_.find(up);
    if (mapped == drives_.end())
        return windowsPath; // a real drive
    std::string out = mapped->second;
    // A trailing separator goes; on POSIX a backslash is a character of the name, not one.
    while (out.size() > 1 && (out.back() == '/' || out.back() == kSeparator))
        out.pop_back();
    for (std::size_t i = 2; i < windowsPath.size(); ++i)
        out += windowsPath[i] == '\\' ? kSeparator : windowsPath[i];
    return out;
}
