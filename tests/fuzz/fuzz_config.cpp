// The configuration file reader with its edge rules. On every file: reading it never throws;
// every problem names the file, on one line, and one about a value names a section and key the
// file has; start-up refuses exactly when there is a problem, with the first; no message holds a
// password's text; a password handed out is text of the file; the numbers stay within their limits.

#include "ConfigPlace.h"
#include "FuzzCheck.h"
#include "config/Config.h"
#include "platform/ConfigError.h"

#include <QDir>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

std::string trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// What the file says, read line by line apart from Config: its [section] key pairs, the
// values of its password keys, and its text without those lines.
struct FileView {
    std::set<std::pair<std::string, std::string>> keys;
    std::vector<std::string> passwords;
    std::map<char, std::string> drives; // the value the reader takes for each letter
    std::string rest;
};

// A folder written plainly: absolute, no empty, "." or ".." parts, no "/" at the end. Such a
// mapping must be used exactly as written, byte for byte.
bool plainFolder(const std::string& s) {
    if (s.size() < 2 || s[0] != '/' || s.back() == '/' || s.find("//") != std::string::npos)
        return false;
    const std::string parts = s + "/";
    return parts.find("/./") == std::string::npos && parts.find("/../") == std::string::npos;
}

FileView view(std::string_view text) {
    FileView v;
    std::string section;
    std::set<std::string> seen;
    bool repeated = false;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3); // a Windows editor's byte-order mark is not part of the first key
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string t = trimmed(line);
        if (!t.empty() && (t[0] == ';' || t[0] == '#')) {
            // a comment: not read
        } else if (!t.empty() && t.front() == '[') {
            // "[name]", optionally followed by a comment; anything else starts no section, and
            // the keys of a section given again are not read.
            const auto close = t.find(']');
            const std::string after =
                close == std::string::npos ? "?" : trimmed(t.substr(close + 1));
            section = after.empty() || after[0] == ';' || after[0] == '#'
                          ? lower(trimmed(std::string_view(t).substr(1, close - 1)))
                          : "";
            repeated = section.empty() || !seen.insert(section).second;
        } else if (const auto eq = line.find('='); eq != std::string_view::npos) {
            const std::string key = lower(trimmed(line.substr(0, eq)));
            v.keys.emplace(section, key);
            if (section == "drives" && key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') {
                std::string value(line.substr(eq + 1));
                value.erase(0, std::min(value.size(), value.find_first_not_of(" \t")));
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                if (!repeated) // the first of a key given twice stands
                    v.drives.emplace(static_cast<char>(key[0] - 'a' + 'A'), value);
            }
            if (key == "password") {
                std::string value = trimmed(line.substr(eq + 1));
                v.passwords.push_back(value);
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    v.passwords.push_back(value.substr(1, value.size() - 2));
                continue;
            }
        }
        v.rest.append(line).append("\n");
    }
    return v;
}

void checkMessage(const std::string& message, const FileView& file, const std::string& path,
                  std::string_view input) {
    FUZZ_CHECK(message.find(path) != std::string::npos, input, message);
    FUZZ_CHECK(!fuzz::hasControl(message), input, message);
    for (const std::string& secret : file.passwords)
        FUZZ_CHECK(!fuzz::leaks(message, secret, file.rest + path), input, message);
    const std::string valueOf = "The value of ";
    if (message.rfind(valueOf, 0) == 0) {
        bool named = false;
        for (const auto& [section, key] : file.keys) {
            const std::string name =
                "[" + fuzz::spelled(section) + "] " + fuzz::spelled(key) + " in " + path;
            named = named || message.compare(valueOf.size(), name.size(), name) == 0;
        }
        FUZZ_CHECK(named, input, message);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzz::placeDir() + "/importador.ini";
    fuzz::writePrivate(path, text);
    const FileView file = view(text);

    const Config c = Config::Load(path);
    FUZZ_CHECK(c.MaxLogLines >= 1 && c.MaxLogLines <= Config::kMaxLogLinesLimit, text, "");
    FUZZ_CHECK(c.BatchRows >= 1 && c.BatchRows <= Config::kMaxBatchRows, text, "");
    const std::vector<std::string> problems = c.Problems();
    for (const std::string& problem : problems)
        checkMessage(problem, file, path, text);
    for (const auto& [letter, folder] : file.drives) {
        std::string resolved;
        try {
            resolved = c.Drives.resolve(std::string(1, letter) + ":");
        } catch (const ConfigError&) {
            // The reader refused the line (a repeated key or section, say): it must say so.
            FUZZ_CHECK(!problems.empty(), text, folder);
            continue;
        }
        if (plainFolder(folder))
            FUZZ_CHECK(resolved == folder, text, resolved);
        // Where Qt's text is exact (ASCII) the folder is cleaned as QDir::cleanPath does,
        if (std::all_of(folder.begin(), folder.end(),
                        [](char ch) { return ch > 0 && ch < 0x7f; })) {
            std::string qt = QDir::cleanPath(QString::fromStdString(folder)).toStdString();
            while (qt.size() > 1 && qt.back() == '/')
                qt.pop_back();
            // Qt keeps a ".." above the root ("/.."); it is the root itself.
            if (qt.rfind("/..", 0) != 0)
                FUZZ_CHECK(resolved == qt, text, resolved + " vs " + qt);
        }
    }
    try {
        c.CheckStartup();
        FUZZ_CHECK(problems.empty(), text, problems.front());
    } catch (const ConfigError& e) {
        FUZZ_CHECK(!problems.empty() && e.what() == problems.front(), text, e.what());
    }
    for (const auto& source : {c.StagingPassword(), c.CatalogPassword()}) {
        try {
            const std::string password = source();
            FUZZ_CHECK(password.find('\n') == std::string::npos, text, password);
            FUZZ_CHECK(password.find('\0') == std::string::npos, text, password);
            FUZZ_CHECK(text.find(password) != std::string_view::npos, text, password);
        } catch (const ConfigError& e) {
            checkMessage(e.what(), file, path, text);
        }
    }
    return 0;
}
