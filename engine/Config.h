#pragma once
// The program's configuration file, importador.ini: the two database passwords, the catalogue's
// first host, the directories standing for drive letters and the log's cap. Nothing is ever
// logged or shown of the passwords.

#include "platform/DriveMap.h"

#include <functional>
#include <string>

class Config final {
public:
    // importador.ini in the user's configuration folder, as Qt resolves it.
    static std::string DefaultPath();
    // Reads the file. Never throws: problems are raised later, where a value is needed, so the
    // window still comes up and says what is wrong.
    static Config Load(const std::string& path);

    const std::string& Path() const { return path_; }
    // Throws DatabaseError when the file is missing or unsafe, or a drive of the fixed paths
    // ("C", "H") is not mapped: the errors worth telling the operator at start-up.
    void CheckStartup() const;

    // Password readers for the two connections; each throws a clear error naming the file,
    // section and key when the password cannot be had.
    std::function<std::string()> StagingPassword() const { return password("staging"); }
    std::function<std::string()> CatalogPassword() const { return password("catalog"); }

    std::string CatalogHost;
    DriveMap Drives;
    int MaxLogLines = 100000;

private:
    std::function<std::string()> password(const std::string& section) const;

    std::string path_;
    std::string fileProblem_; // set when the file is missing or unsafe
    bool hasStagingPassword_ = false;
    bool hasCatalogPassword_ = false;
    std::string stagingPassword_;
    std::string catalogPassword_;
};
