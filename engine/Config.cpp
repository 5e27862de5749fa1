/*
 * Turns an INI file into the passwords, catalogue host, drive map and log cap held by a Config.
 * Load stores the first problem it meets in fileProblem_ and returns early, leaving the other
 * settings at their defaults. That text becomes a DatabaseError only when CheckStartup runs or a
 * reader made by password() is called. Load therefore has to come before both, and a reader made
 * from an earlier Config keeps the earlier values.
 */
#include "engine/Config.h"

#include "platform/DatabaseError.h"

#include <QDir>
#include <QSettings>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace {

// Strips blanks, tabs and the carriage return that getline leaves on files with CRLF line ends.
// Text made only of these gives an empty string.
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// A plain INI reader: "[section]", "key=value" with the value taken as it stands up to the end
// of the line (so a password may hold ";", "," or "\\"), optional double quotes around it, and
// whole-line comments starting with ";" or "#". Keys are "section/key", lower case.
bool readIni(const std::string& path, std::map<std::string, std::string>& out) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line, section;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = trimmed(line.substr(1, line.size() - 2));
            std::transform(section.begin(), section.end(), section.begin(), ::tolower);
            continue;
        }
        const auto eq = line.find('=');
        // Only the first "=" splits the line, so a value may contain more of them: "password=a=b"
        // gives "a=b". A line without one is skipped silently.
        if (eq == std::string::npos)
            continue;
        std::string key = trimmed(line.substr(0, eq));
        std::transform(key.begin(), key.end(), key.begin(), ::tolower);
        std::string value = trimmed(line.substr(eq + 1));
        // One pair of quotes is removed after trimming, so quotes are the way to keep blanks at
        // either end of a value. The size test stops a lone quote from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // A key given twice keeps its last value, and a key above the first section is stored as
        // "/key".
        out[section + "/" + key] = value;
    }
    // Reaching the end of the file sets eofbit and failbit but not badbit, so only a real read
    // error returns false.
    return !in.bad();
}

} // namespace

std::string Config::DefaultPath() {
    const QSettings s(QSettings::IniFormat, QSettings::UserScope, "importador", "importador");
    return s.fileName().toStdString();
}

Config Config::Load(const std::string& path) {
    Config c;
    c.path_ = path;
    c.Drives = DriveMap({}, path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        c.fileProblem_ = "The configuration file " + path +
                         " does not exist: create it with the sections [staging] and [catalog] "
                         "(key password) and [drives], then run: chmod 600 '" +
                         path + "'";
        return c;
    }
    // Any permission bit for group or others is enough: 0640 is refused, 0600 passes.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        // Like ssh and libpq: a secret others can read is not used at all.
        c.fileProblem_ = "The configuration file " + path +
                         " holds passwords but other users can read or change it; not using "
                         "it. Run: chmod 600 '" +
                         path + "'";
        return c;
    }
    std::map<std::string, std::string> ini;
    if (!readIni(path, ini)) {
        c.fileProblem_ = "The configuration file " + path + " cannot be read";
        return c;
    }
    // Tests presence without inserting. It must run before ini[...] for the same key, because
    // operator[] adds a missing key as an empty string. An empty "password=" thus counts as given.
    auto has = [&](const char* key) { return ini.count(key) != 0; };
    c.hasStagingPassword_ = has("staging/password");
    c.stagingPassword_ = ini["staging/password"];
    c.hasCatalogPassword_ = has("catalog/password");
    c.catalogPassword_ = ini["catalog/password"];
    c.CatalogHost = ini["catalog/host"];

    std::map<char, std::string> drives;
    for (const auto& [key, value] : ini) {
        // "drives/" is 7 characters, so a size of 8 admits exactly one letter after it: "drives/h"
        // maps drive 'H'.
        if (key.size() == 8 && key.compare(0, 7, "drives/") == 0 &&
            std::isalpha(static_cast<unsigned char>(key[7])))
            drives[static_cast<char>(std::toupper(static_cast<unsigned char>(key[7])))] =
                QDir::cleanPath(QString::fromStdString(value)).toStdString();
    }
    c.Drives = DriveMap(std::move(drives), path);

    const std::string maxLines = ini["log/max_lines"];
    char* end = nullptr;
    const long n = std::strtol(maxLines.c_str(), &end, 10);
    // The whole value must be a number from 1 to 100000000. For "5000x" strtol stops at the "x",
    // so MaxLogLines keeps its default.
    if (!maxLines.empty() && *end == '\0' && n > 0 && n <= 100000000)
        c.MaxLogLines = static_cast<int>(n);
    return c;
}
void Config::CheckStartup() const {
    if (!fileProblem_.empty())
        throw DatabaseError(fileProblem_);
#ifndef _WIN32
    for (char drive : {'C', 'H'}) {
        Drives.require(drive);
        // A mapping to a folder that is not there is a typing error more often than a drive
        // that is down; say so now rather than through a failed rename later.
        const std::string dir = Drives.resolve(std::string(1, drive) + ":");
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw DatabaseError(std::string("Drive ") + drive + ": is mapped to " + dir +
                                ", which is not a folder: correct " + drive +
                                "= in the [drives] section of " + path_);
    }
#endif
}

// The reader captures copies, not this, so it stays usable after the Config is gone.
std::function<std::string()> Config::password(const std::string& section) const {
    const std::string problem = fileProblem_;
    const bool has = section == "staging" ? hasStagingPassword_ : hasCatalogPassword_;
    const std::string value = section == "staging" ? stagingPassword_ : catalogPassword_;
    const std::string where = path_;
    return [problem, has, value, where, section]() -> std::string {
        if (!problem.empty())
            throw DatabaseError(problem);
        if (!has)
            throw DatabaseError("No password for the " + section +
                                " server: add the key "
                                "password to the section [" +
                                section + "] of " + where);
        return value;
    };
}
