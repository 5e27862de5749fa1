#pragma once
// Turns the program's fixed Windows paths ("C:\a\b\") into paths of this machine. Where drive
// letters mean nothing (Linux), each drive used must be mapped to a directory; on Windows the
// drives are real and a mapping only redirects one.

#include <map>
#include <string>

class DriveMap final {
public:
    DriveMap() = default;
    // `drives` maps an upper-case letter to the directory standing for it; `origin` names where
    // the mapping came from, for error texts (the configuration file).
    DriveMap(std::map<char, std::string> drives, std::string origin);

    // The local form of a Windows path; throws ConfigError when its drive is not mapped (never on
    // Windows, where an unmapped drive is the real one).
    std::string resolve(const std::string& windowsPath) const;
    // Throws the same error resolve() would for `letter`.
    void require(char letter) const;
    // Whether `letter` is mapped to a directory (on Windows an unmapped drive is the real one).
    bool mapped(char letter) const;

private:
    std::map<char, std::string> drives_;
    std::string origin_;
};
