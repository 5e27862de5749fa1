// The manual page against what it describes: every option the program's --help names, every
// exit status and configuration key of the administrator's guide, the lock's line, so that none
// of them drifts from the others unnoticed; and the maintainer's map against the checkout.

#include "engine/StagingLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that can't be opened marks the test failed but does not stop it: the caller goes on with
// an empty string. Binary mode keeps the bytes as they stand in the file.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the built program through the shell and gathers its standard output until end of file;
// pclose runs when p goes out of scope.
std::string helpText() {
    const std::unique_ptr<FILE, int (*)(FILE*)> p(popen(IMPORTADOR_EXE " --help", "r"), pclose);
    std::string out;
    char buf[4096];
    // If popen failed, p is null and the loop ends before n is read, so the result is empty.
    for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;)
        out.append(buf, n);
    return out;
}

// Line breaks count as white space here, so a phrase wrapped over two lines of a page is still
// found by a search for it on one line.
std::string collapsed(const std::string& text) {
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

// The manual page's words as a reader sees them, white space collapsed: the macros' arguments
// (quotes dropped, alternating fonts joined) and the text, with the escapes it uses resolved.
std::string manualText() {
    std::istringstream in(fileText(IMPORTADOR_SOURCE_DIR "/dist/importador.1"));
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(".")) {
            const std::size_t space = line.find(' ');
            const std::string macro = line.substr(0, space);
            std::string args = space == std::string::npos ? "" : line.substr(space + 1);
            // .BR a ", " b: the arguments touch; .B "a b": one argument.
            if (macro == ".BR" || macro == ".RB" || macro == ".IR" || macro == ".RI") {
                std::string joined;
                bool quoted = false;
                // Spaces count only inside quotes: .BR a ", " b gives "a, b", the bare spaces
                // dropped and the quoted one kept.
                for (const char c : args) {
                    if (c == '"')
                        quoted = !quoted;
                    else if (c != ' ' || quoted)
                        joined += c;
                }
                args = joined;
            } else {
                // Other macros keep the spaces between their arguments and lose only the quotes.
                args.erase(std::remove(args.begin(), args.end(), '"'), args.end());
            }
            line = args;
        }
        // The newline keeps the last word of one line apart from the first of the next;
        // collapsed() later turns it into a space.
        out += line + '\n';
    }
    // Each escape is searched again from the start until none is left. This ends because no
    // replacement contains the escape it stands for.
    for (const auto& [escape, plain] : {std::pair<std::string, std::string>{"\\-", "-"},
                                        {"\\(rs", "\\"},
                                        {"\\&", ""},
                                        {"\\fB", ""},
                                        {"\\fI", ""},
                                        {"\\fR", ""}})
        for (std::size_t at; (at = out.find(escape)) != std::string::npos;)
            out.replace(at, escape.size(), plain);
    return collapsed(out);
}

// The options the manual page gives an entry of their own (a tagged paragraph).
std::set<std::string> manualOptions() {
    std::istringstream in(fileText(IMPORTADOR_SOURCE_DIR "/dist/importador.1"));
    std::set<std::string> out;
    bool tag = false;
    // The step also runs after a continue, so in the body tag says whether the line before this
    // one was exactly .TP.
    for (std::string line; std::getline(in, line); tag = line == ".TP") {
        if (!tag || !(line.starts_with(".B ") || line.starts_with(".BR ")))
            continue;
        // Takes the macro's first word and resolves its hyphens: ".B \-\-check" gives "--check".
        // Entries for anything but a long option are passed over below.
        std::string word = line.substr(line.find(' ') + 1);
        word = word.substr(0, word.find(' '));
        for (std::size_t at; (at = word.find("\\-")) != std::string::npos;)
            word.replace(at, 2, "-");
        if (word.starts_with("--"))
            out.insert(word);
    }
    return out;
}

// The help is held to a fixed list, then the page to the help, so a new option needs all three
// changed. The pattern takes lower-case letters only: a name with a second hyphen inside would be
// cut there.
TEST(Manual, NamesEveryOptionOfTheHelp) {
    const std::string help = helpText();
    std::set<std::string> options;
    const std::regex option("--[a-z]+");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    EXPECT_EQ(options,
              (std::set<std::string>{"--check", "--help", "--once", "--service", "--version"}))
        << help;
    EXPECT_EQ(manualOptions(), options) << "an entry of its own for every option, and no other";
}

const char* const kAdministratorGuide = IMPORTADOR_SOURCE_DIR "/docs/administrator.md";

TEST(Manual, GivesEveryExitStatusOfTheAdministratorGuideInItsWords) {
    const std::string readme = fileText(kAdministratorGuide);
    const std::string manual = manualText();
    // Only rows whose first cell is a number match, so a table's heading and rule are skipped. The
    // match leaves the row's own line end unread for the next row to begin with. A row "| 2 | some
    // words |" is looked for as "2 some words".
    const std::regex row("\\n\\| (\\d+) \\| ([^|\\n]+) \\|");
    int rows = 0;
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), row);
         it != std::sregex_iterator(); ++it, ++rows) {
        const std::string status = (*it)[1].str() + " " + (*it)[2].str();
        EXPECT_NE(manual.find(status), std::string::npos) << status;
    }
    // Without a count, a table the pattern no longer matched would pass with nothing compared.
    EXPECT_EQ(rows, 4) << "the guide's table of exit statuses";
}

TEST(Manual, DescribesEveryConfigurationKeyOfTheAdministratorGuideAndNoOther) {
    const std::string readme = fileText(kAdministratorGuide);
    const std::string manual = manualText();
    // The guide's example file: every section and key the program reads.
    const std::size_t start = readme.find("```ini\n[staging]");
    ASSERT_NE(start, std::string::npos);
    // The 7 skips the opening fence and its newline, so the text begins at [staging] and ends
    // before the closing fence.
    std::istringstream ini(readme.substr(start + 7, readme.find("```", start + 7) - start - 7));
    std::set<std::string> keys;
    std::string section;
    // The optional semicolon lets a key that the example shows commented out count too, provided
    // no space follows the semicolon.
    const std::regex key("^;?([A-Za-z_]+)=.*");
    std::smatch m;
    for (std::string line; std::getline(ini, line);) {
        if (line.starts_with("["))
            section = line;
        else if (std::regex_match(line, m, key))
            keys.insert(section + " " + m[1].str());
    }
    EXPECT_GE(keys.size(), 11u);
    for (const std::string& k : keys)
        EXPECT_NE(manual.find(k), std::string::npos) << k;

    // The search above names each missing key, but would accept it as the start of a longer one.
    // Comparing whole names in both directions catches that, and also a key the page describes and
    // the guide lacks.
    std::set<std::string> described;
    const std::regex named("\\[[a-z]+\\] [A-Za-z_]+");
    for (auto it = std::sregex_iterator(manual.begin(), manual.end(), named);
         it != std::sregex_iterator(); ++it)
        described.insert(it->str());
    EXPECT_EQ(described, keys);
}

// The page is searched with its white space collapsed, so the held line must have single spaces to
// be found.
TEST(Manual, QuotesTheLineOfARunThatFindsTheLockHeld) {
    EXPECT_NE(manualText().find(StagingLock::kHeldLine), std::string::npos);
    EXPECT_NE(manualText().find("importador.staging"), std::string::npos);
}

// The maintainer's map: the section from its heading to the next.
std::string mapSection() {
    const std::string guide = fileText(IMPORTADOR_SOURCE_DIR "/docs/maintainer.md");
    const std::size_t start = guide.find("\n## The map\n");
    EXPECT_NE(start, std::string::npos);
    // The expectation above does not stop the test, and substr from npos would throw.
    if (start == std::string::npos)
        return {};
    // Searching from start + 1 steps past the map's own heading. Deeper headings do not end the
    // section, and if no other follows, substr stops at the end of the guide.
    return guide.substr(start, guide.find("\n## ", start + 1) - start);
}

TEST(Manual, MapNamesOnlyFilesThatExist) {
    const std::string map = mapSection();
    // Only names in backquotes with a slash are checked; a bare file name, or a pattern with a
    // star, is passed over.
    const std::regex path("`([A-Za-z0-9_.-]*/[A-Za-z0-9_./-]*)`");
    int named = 0;
    for (auto it = std::sregex_iterator(map.begin(), map.end(), path); it != std::sregex_iterator();
         ++it, ++named)
        EXPECT_TRUE(std::filesystem::exists(IMPORTADOR_SOURCE_DIR "/" + (*it)[1].str()))
            << (*it)[1].str();
    EXPECT_GT(named, 50) << "the map names files by their paths";
}

TEST(Manual, MapHoldsEveryFolderOfTheCheckout) {
    namespace fs = std::filesystem;
    const std::string map = mapSection();
    const fs::path root = IMPORTADOR_SOURCE_DIR;
    int folders = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (!it->is_directory())
            continue;
        const std::string name = it->path().filename().string();
        // Forward slashes on every system, as the map writes its paths.
        const std::string relative = fs::relative(it->path(), root).generic_string();
        // Build folders, the demo's world and tools' caches are not the project's; the fuzz
        // corpus is one entry with a folder per target.
        const bool foreign = (name.starts_with(".") && relative != ".ci") ||
                             name.starts_with("build") || name == "demo-world" || name == "Testing";
        // This acts on the next step of the walk, so it must come before the loop advances. The
        // corpus folder itself is still looked for in the map; only what lies under it is skipped.
        if (foreign || relative == "tests/fuzz/corpus")
            it.disable_recursion_pending();
        if (foreign)
            continue;
        ++folders;
        // The backquotes and closing slash demand an entry of the folder's own: `tests/fuzz/` does
        // not stand in for `tests/`.
        EXPECT_NE(map.find("`" + relative + "/`"), std::string::npos) << relative;
    }
    EXPECT_GE(folders, 20);
}

} // namespace
