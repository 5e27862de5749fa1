#include "config/Config.h"

#include "config/ConfigText.h"
#include "platform/ConfigError.h"
#include "platform/files/MendText.h"
#include "platform/files/SystemFiles.h"
#include "platform/text/ControlText.h"
#include "platform/text/HostList.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace {

#ifdef _WIN32
constexpr bool kNamesAreUnicode = true;
#else
constexpr bool kNamesAreUnicode = false; // a folder's name is bytes
#endif

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// QDir::cleanPath on bytes ("/a//b/./c/../" -> "/a/b"): a folder's name on this system is bytes,
// not always UTF-8, and a round trip through QString would change the ones that are not.
std::string cleanPath(const std::string& path) {
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    for (std::size_t i = 0; i <= path.size();) {
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string part = path.substr(i, end - i);
        i = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == ".." && !parts.empty() && parts.back() != "..")
            parts.pop_back();
        else if (part != ".." || !absolute) // above the root is the root
            parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k)
        out += (k ? "/" : "") + parts[k];
    return out.empty() && !path.empty() ? "." : out;
}

struct Entry {
    std::string value;
    std::string problem; // why the value as written cannot be used
};

// Text of the file as a message shows it: a control character (a NUL, an escape) as \xNN, so
// the message is neither cut short nor able to drive the operator's terminal.
std::string shown(const std::string& s) {
    return ControlText::Escaped(s, ControlText::Style::Message);
}

// "[section] key in <file>", as every message about a value names it.
std::string where(const std::string& section, const std::string& key, const std::string& path) {
    return "[" + shown(section) + "] " + shown(key) + " in " + path;
}
std::string where(const std::string& sectionKey, const std::string& path) {
    const auto slash = sectionKey.find('/');
    return where(sectionKey.substr(0, slash), sectionKey.substr(slash + 1), path);
}

// Every key the program reads, by section; a drive's key is any single letter.
bool knownKey(const std::string& section, const std::string& key) {
    static const std::map<std::string, std::set<std::string>> keys = {
        {"staging", {"password"}},
        {"catalog", {"password", "host", "tls", "ca", "cert", "key"}},
        {"import", {"batch_rows"}},
        {"log", {"max_lines"}},
    };
    if (section == "drives")
        return key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]));
    const auto it = keys.find(section);
    return it != keys.end() && it->second.count(key);
}

bool knownSection(const std::string& section) {
    return section == "staging" || section == "catalog" || section == "import" ||
           section == "log" || section == "drives";
}

// A plain INI reader: "[section]", "key=value" with the value taken as written up to the end of
// the line (so a password may hold ";", "," or "\\"), optional double quotes around it, and
// whole-line comments starting with ";" or "#"; a comment may also follow a section name.
// Spaces right after "=" are skipped; a value that ends in a space must be quoted, since the
// space is invisible and would otherwise be part of it. Keys are "section/key", lower case.
// Anything else (an unknown section or key, a key or section given twice, a line of another
// form) is a problem: a typing error must never pass as a default. No problem quotes a value or
// a line, which may be a password.
std::map<std::string, Entry> parseIni(std::string text, const std::string& path,
                                      std::vector<std::string>& problems) {
    std::map<std::string, Entry> out;
    std::set<std::string> sections;
    std::string section;
    bool skipSection = false; // an unknown or repeated section: its keys were reported with it
    std::size_t start = 0;
    int lineNo = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string t = trimmed(line);
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        const std::string at = "Line " + std::to_string(lineNo) + " of " + path;
        if (t.front() == '[') {
            const auto close = t.find(']');
            const std::string after =
                close == std::string::npos ? "" : trimmed(t.substr(close + 1));
            if (close == std::string::npos ||
                (!after.empty() && after[0] != ';' && after[0] != '#')) {
                problems.push_back(at + " starts a section but is not \"[name]\", optionally "
                                        "followed by a comment starting with ; or #");
                section.clear();
                skipSection = true;
                continue;
            }
            section = lower(trimmed(t.substr(1, close - 1)));
            skipSection = true;
            if (!knownSection(section))
                problems.push_back("Unknown section [" + shown(section) + "] in " + path +
                                   ": the sections are [staging], [catalog], [import], [log] "
                                   "and [drives]");
            else if (!sections.insert(section).second)
                problems.push_back("The section [" + shown(section) + "] appears twice in " + path +
                                   ": put all its keys under one");
            else
                skipSection = false;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            problems.push_back(at + " is neither [section], key=value nor a comment "
                                    "(a line starting with ; or #)");
            continue;
        }
        const std::string name = lower(trimmed(line.substr(0, eq)));
        if (section.empty() && !skipSection) {
            problems.push_back("The key " + shown(name) + " in " + path +
                               " stands before any section: put it under its section");
            continue;
        }
        if (skipSection)
            continue;
        const std::string key = section + "/" + name;
        if (!knownKey(section, name)) {
            problems.push_back("Unknown key " + shown(name) + " in the section [" + shown(section) +
                               "] of " + path +
                               (section == "drives"
                                    ? ": a drive is one letter, as " + MendText::DriveExample()
                                    : std::string()));
            continue;
        }
        if (out.count(key)) {
            problems.push_back("The key " + shown(name) + " is given twice in the section [" +
                               shown(section) + "] of " + path + ": keep one");
            continue;
        }
        std::string value = line.substr(eq + 1);
        value.erase(0, std::min(value.size(), value.find_first_not_of(" \t")));
        Entry e;
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        } else if (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            e.problem = "The value of " + where(section, name, path) +
                        " ends with a space or tab: remove it, or put the value in double "
                        "quotes to keep it";
        }
        if (value.find('\0') != std::string::npos)
            e.problem = "The value of " + where(section, name, path) +
                        " holds a NUL character, which no value can hold: write it again";
        e.value = std::move(value);
        out[key] = std::move(e);
    }
    return out;
}

// Reads the whole file, refusing what is not a small regular file private to its owner.
// Returns the problem, empty when `text` holds the file; `missing` when there is no file.
std::string readPrivateFile(const std::string& path, std::string& text, bool& missing) {
    using Status = SystemFiles::ReadStatus;
    const auto r =
        SystemFiles::ReadWhole(path, static_cast<std::size_t>(Config::kMaxFileBytes), true, text);
    switch (r.status) {
    case Status::Ok:
        return {};
    case Status::Missing:
        missing = true;
        return "The configuration file " + path +
               " does not exist: " + MendText::CreateConfiguration(path);
    case Status::OpenFailed:
    case Status::ReadFailed:
        return "The configuration file " + path + " cannot be read: " + r.why;
    case Status::NotRegular:
        return "The configuration file " + path + " is not a regular file";
    case Status::Shared:
        return "The configuration file " + path +
               " holds passwords but other users can read or change it; not using it. Run: " +
               MendText::PrivateFile(path);
    case Status::TooLarge:
        return "The configuration file " + path + " is larger than " +
               std::to_string(Config::kMaxFileBytes / 1024) +
               " KiB; it should hold a few lines: not reading it";
    case Status::Grew:
        return "The configuration file " + path + " grew past " +
               std::to_string(Config::kMaxFileBytes / 1024) + " KiB while being read";
    }
    return {};
}

// [catalog] tls, ca, cert, key.
void readTls(const std::map<std::string, Entry>& ini, const std::string& path,
             TmySQLDatabase::TlsSettings& tls, std::vector<std::string>& problems) {
    using Mode = TmySQLDatabase::TlsMode;
    if (const auto it = ini.find("catalog/tls"); it != ini.end() && it->second.problem.empty()) {
        static const std::map<std::string, Mode> modes = {{"off", Mode::Off},
                                                          {"preferred", Mode::Preferred},
                                                          {"required", Mode::Required},
                                                          {"verify", Mode::Verify}};
        const auto m = modes.find(lower(it->second.value));
        if (m == modes.end())
            problems.push_back("The value of " + where("catalog/tls", path) +
                               " must be off, preferred, required or verify, not '" +
                               shown(it->second.value) + "'");
        else
            tls.mode = m->second;
    }
    // Files are named absolutely or from the configuration file's folder, and must be readable.
    const std::string folder = SystemFiles::FolderOf(path);
    for (auto [key, out] : {std::pair{"catalog/ca", &tls.ca}, std::pair{"catalog/cert", &tls.cert},
                            std::pair{"catalog/key", &tls.key}}) {
        const auto it = ini.find(key);
        if (it == ini.end() || !it->second.problem.empty() || it->second.value.empty())
            continue;
        std::string file = it->second.value;
        if (!SystemFiles::IsAbsolute(file))
            file = folder + file;
        if (const std::string why = SystemFiles::CannotRead(file, true); !why.empty())
            problems.push_back("The file " + shown(file) + " named by " + where(key, path) +
                               " cannot be read: " + why);
        *out = file;
    }
    if (tls.cert.empty() != tls.key.empty())
        problems.push_back("A client certificate needs both [catalog] cert and key in " + path);
}

} // namespace

void Config::readCredential(const std::string& dir, const std::string& name, Password& out) {
    const std::string path = dir + "/" + name;
    std::string value;
    const auto r = SystemFiles::ReadWhole(path, 65535, false, value);
    if (r.status == SystemFiles::ReadStatus::Missing)
        return; // absent: the file's key, if any, stands
    if (r.status == SystemFiles::ReadStatus::OpenFailed) {
        out.problem = "The credential " + path + " cannot be read: " + r.why;
        return;
    }
    // A credential written with echo ends in a line break that is not part of the password; one
    // written on Windows, or by an editor set to, in CR LF.
    if (!value.empty() && value.back() == '\n') {
        value.pop_back();
        if (!value.empty() && value.back() == '\r')
            value.pop_back();
    }
    out.present = true;
    out.problem.clear();
    out.value = std::move(value);
    if (r.status == SystemFiles::ReadStatus::ReadFailed)
        out.problem = "The credential " + path + " cannot be read: " + r.why;
    else if (r.status == SystemFiles::ReadStatus::NotRegular)
        out.problem = "The credential " + path + " cannot be read: not a regular file";
    else if (r.status == SystemFiles::ReadStatus::TooLarge ||
             r.status == SystemFiles::ReadStatus::Grew)
        out.problem = "The credential " + path + " is larger than 64 KiB";
    else if (out.value.find('\0') != std::string::npos)
        out.problem =
            "The credential " + path + " holds a NUL character, which no password can hold";
    else if (out.value.empty())
        // An empty file is a credential written wrong far more often than an empty password.
        out.problem = "The credential " + path +
                      " is empty: write the password into it, or remove it to use the "
                      "configuration file's key";
}

std::string Config::DefaultPath() {
#ifdef _WIN32
    const QSettings s(QSettings::IniFormat, QSettings::UserScope, "importador", "importador");
    // "C:\Users\…" on Windows, as the operator types it; UTF-8 like every path inside.
    return QDir::toNativeSeparators(s.fileName()).toStdString();
#else
    // Where QSettings puts the file, without QSettings: it opens and reads the file as it is
    // made, and blocks for ever on a FIFO at that name, before any check of it could run.
    return QFile::encodeName(
               QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
               .toStdString() +
           "/importador/importador.ini";
#endif
}

Config Config::Load(const std::string& path, const std::string& credentialsDir) {
    std::string bytes, text;
    bool missing = false;
    std::string problem = readPrivateFile(path, bytes, missing);
    if (problem.empty())
        problem = ConfigText::Decode(bytes, path, kNamesAreUnicode, text);
    if (problem.empty())
        return Parse(std::move(text), path, credentialsDir);
    Config c;
    c.path_ = path;
    c.credentialsDir_ = credentialsDir;
    c.Drives = DriveMap({}, path);
    c.fileProblem_ = std::move(problem);
    c.fileMissing_ = missing;
    return c;
}

Config Config::Parse(std::string text, const std::string& path, const std::string& credentialsDir) {
    Config c;
    c.path_ = path;
    c.credentialsDir_ = credentialsDir;
    c.Drives = DriveMap({}, path);
    std::map<std::string, Entry> ini = parseIni(std::move(text), path, c.valueProblems_);
    for (const auto& [key, e] : ini)
        if (!e.problem.empty() && key != "staging/password" && key != "catalog/password")
            c.valueProblems_.push_back(e.problem);

    auto takePassword = [&](const char* key, Password& out) {
        const auto it = ini.find(key);
        if (it == ini.end())
            return;
        out.present = true;
        out.value = it->second.value;
        out.problem = it->second.problem;
        if (!out.problem.empty())
            c.valueProblems_.push_back(out.problem);
    };
    takePassword("staging/password", c.staging_);
    takePassword("catalog/password", c.catalog_);
    if (!credentialsDir.empty()) {
        readCredential(credentialsDir, "staging-password", c.staging_);
        readCredential(credentialsDir, "catalog-password", c.catalog_);
        for (const Password* p : {&c.staging_, &c.catalog_})
            if (!p->problem.empty() && std::find(c.valueProblems_.begin(), c.valueProblems_.end(),
                                                 p->problem) == c.valueProblems_.end())
                c.valueProblems_.push_back(p->problem);
    }
    // Without the key, this machine; a value that is not a host list is never passed on.
    if (const auto it = ini.find("catalog/host"); it == ini.end()) {
        c.CatalogHost = "localhost";
    } else if (it->second.problem.empty()) {
        if (const std::string why = HostList::Problem(it->second.value); !why.empty())
            c.valueProblems_.push_back("The value of " + where("catalog/host", path) +
                                       " is not a host or a comma-separated list of hosts: " + why);
        else
            c.CatalogHost = it->second.value;
    }

    std::map<char, std::string> drives;
    for (const auto& [key, e] : ini) {
        if (key.size() == 8 && key.compare(0, 7, "drives/") == 0 &&
            std::isalpha(static_cast<unsigned char>(key[7])))
            drives[static_cast<char>(std::toupper(static_cast<unsigned char>(key[7])))] =
                cleanPath(e.value);
    }
    c.Drives = DriveMap(std::move(drives), path);

    readTls(ini, path, c.CatalogTls, c.valueProblems_);

    auto wholeNumber = [&](const char* key, int low, int high, int& out) {
        const auto it = ini.find(key);
        if (it == ini.end() || !it->second.problem.empty())
            return;
        const std::string& v = it->second.value;
        const bool digits =
            !v.empty() && v.size() <= 9 &&
            std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        const long n = digits ? std::stol(v) : 0;
        if (n >= low && n <= high)
            out = static_cast<int>(n);
        else
            c.valueProblems_.push_back("The value of " + where(key, path) +
                                       " must be a whole number from " + std::to_string(low) +
                                       " to " + std::to_string(high) + ", not '" + shown(v) + "'");
    };
    wholeNumber("log/max_lines", 1, kMaxLogLinesLimit, c.MaxLogLines);
    wholeNumber("import/batch_rows", 1, kMaxBatchRows, c.BatchRows);
    return c;
}

std::vector<std::string> Config::Problems() const {
    if (!fileProblem_.empty())
        return {fileProblem_};
    std::vector<std::string> problems = valueProblems_;
    for (char drive : {'C', 'H'}) {
        try {
            Drives.require(drive);
        } catch (const ConfigError& e) {
            problems.push_back(e.what());
            continue;
        }
    }
    // A run needs both passwords: a missing one must stop it before anything is contacted.
    for (const Server server : {Server::Staging, Server::Catalog}) {
        const Password& p = server == Server::Staging ? staging_ : catalog_;
        if (!p.present)
            problems.push_back(missingPassword(server));
    }
    return problems;
}

std::vector<std::string> Config::AbsentDrives() const {
    // A folder that is not there may be a share not mounted yet or a server still booting: a
    // run fails while it is missing, and the next one tries again. Only a typing error is final,
    // which the operator tells apart.
    std::vector<std::string> absent;
    for (char drive : {'C', 'H'}) {
        if (!Drives.mapped(drive))
            continue; // a real drive (Windows): --check looks at what a run reads there
        const std::string dir = Drives.resolve(std::string(1, drive) + ":");
        if (!SystemFiles::IsFolder(dir))
            absent.push_back(
                std::string("A unidade ") + drive + ": (" + shown(dir) +
                ") n\u00e3o est\u00e1 dispon\u00edvel agora: as execu\u00e7\u00f5es "
                "falham at\u00e9 que a pasta exista (um compartilhamento ainda n\u00e3o "
                "montado?); se o caminho estiver errado, corrija " +
                drive + "= na se\u00e7\u00e3o [drives] de " + path_);
    }
    return absent;
}

void Config::CheckStartup() const {
    const std::vector<std::string> problems = Problems();
    if (!problems.empty())
        throw ConfigError(problems.front());
}

std::string Config::missingPassword(Server server) const {
    const std::string section = server == Server::Staging ? "staging" : "catalog";
    std::string problem = "No password for the " + section +
                          " server: add the key password to the section [" + section + "] of " +
                          path_;
    if (!credentialsDir_.empty())
        problem += ", or give the service the credential " + section + "-password";
    return problem;
}

std::function<std::string()> Config::password(Server server) const {
    const Password& p = server == Server::Staging ? staging_ : catalog_;
    std::string problem = fileProblem_;
    if (problem.empty())
        problem = p.problem;
    if (problem.empty() && !p.present)
        problem = missingPassword(server);
    if (!problem.empty())
        return [problem]() -> std::string { throw ConfigError(problem); };
    return [value = p.value] { return value; };
}
