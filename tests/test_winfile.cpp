// The file calls of the staging: copy without overwriting, whole or not at all; existence where
// a directory counts as absent; delete; links never followed; names in any script. Drive
// letters resolved through the drive map. Runs on Linux and, under wine, as a Windows program.

#include "platform/ConfigError.h"
#include "platform/files/DriveMap.h"
#include "platform/files/WinFile.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 strings, as the program holds them; the test's own file calls take them so.
fs::path P(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Read(const std::string& p) {
    std::ifstream in(P(p), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Write(const std::string& p, const std::string& text) {
    std::ofstream(P(p), std::ios::binary) << text;
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(P(dir))) {
        const std::u8string n = e.path().filename().u8string();
        names.emplace_back(n.begin(), n.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Plants a symbolic link at `at` (on Windows a reparse point, made with the unprivileged flag of
// developer mode); false when this system cannot make one.
bool PlantLink(const std::string& target, const std::string& at) {
#ifdef _WIN32
    const std::wstring t = P(target).wstring(), a = P(at).wstring();
    ::CreateSymbolicLinkW(a.c_str(), t.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // wine 8 answers TRUE and makes nothing: look at what is there.
    const DWORD attrs = ::GetFileAttributesW(a.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    fs::create_symlink(P(target), P(at));
    return true;
#endif
}

// A new folder of the test's own under the system's temporary folder, as a UTF-8 path.
std::string NewFolder() {
    static std::mt19937_64 rng{std::random_device{}()};
    for (;;) {
        const fs::path p =
            fs::temp_directory_path() / ("importador-files-" + std::to_string(rng()));
        if (fs::create_directory(p)) {
            const std::u8string u = p.u8string();
            return std::string(u.begin(), u.end());
        }
    }
}

TEST(WinFile, CopiesWholeFilesAndNeverOverwrites) {
    const std::string d = NewFolder();
    const std::string big(3 << 20, 'x');
    Write(d + "/a.MYD", big);
    Write(d + "/b.MYD", "old");

    EXPECT_TRUE(WinFile::CopyFileA(d + "/a.MYD", d + "/c.MYD", true));
    EXPECT_EQ(Read(d + "/c.MYD"), big);
    EXPECT_FALSE(WinFile::CopyFileA(d + "/a.MYD", d + "/b.MYD", true));
    EXPECT_EQ(Read(d + "/b.MYD"), "old") << "an existing destination is left alone";
    EXPECT_FALSE(WinFile::CopyFileA(d + "/nothing", d + "/e.MYD", true));
    EXPECT_FALSE(WinFile::CopyFileA(d, d + "/f.MYD", true)) << "a directory is not copied";
    EXPECT_FALSE(WinFile::CopyFileA(d + "/a.MYD", d + "/no/such/dir/g.MYD", true));
    // Nothing half-written or temporary is left behind by the failures.
    EXPECT_EQ(Names(d), (std::vector<std::string>{"a.MYD", "b.MYD", "c.MYD"}));

    fs::create_directory(P(d + "/dir.frm"));
    EXPECT_FALSE(WinFile::FileExists(d + "/dir.frm"));
    EXPECT_TRUE(WinFile::FileExists(d + "/a.MYD"));
    EXPECT_TRUE(WinFile::DeleteFileA(d + "/a.MYD"));
    EXPECT_FALSE(WinFile::FileExists(d + "/a.MYD"));
    EXPECT_FALSE(WinFile::DeleteFileA(d + "/a.MYD"));
    EXPECT_FALSE(WinFile::DeleteFileA(d + "/dir.frm")) << "a folder is not a file";
    EXPECT_TRUE(fs::is_directory(P(d + "/dir.frm")));
    fs::remove_all(P(d));
}

TEST(WinFile, NamesInAnyScriptAreTheSameFilesOnEverySystem) {
    const std::string d = NewFolder();
    const std::string source = d + "/Importação/vuk000ã/";
    const std::string staging = d + "/Arquivos de programas/Cópia/";
    fs::create_directories(P(source));
    fs::create_directories(P(staging));
    Write(source + "produtos.frm", "definição");
    EXPECT_TRUE(WinFile::CopyFileA(source + "produtos.frm", staging + "produtos.frm", true))
        << WinFile::LastCopyProblem();
    EXPECT_EQ(Read(staging + "produtos.frm"), "definição");
    EXPECT_TRUE(WinFile::FileExists(staging + "produtos.frm"));
    EXPECT_FALSE(WinFile::CopyFileA(source + "produtos.frm", staging + "produtos.frm", true));
    EXPECT_NE(WinFile::LastCopyProblem().find(staging + "produtos.frm"), std::string::npos)
        << "the problem names the file as written: " << WinFile::LastCopyProblem();
    EXPECT_TRUE(WinFile::DeleteFileA(staging + "produtos.frm"));
    EXPECT_EQ(Names(staging), std::vector<std::string>{});
    fs::remove_all(P(d));
}

TEST(WinFile, PlantedSymlinksRedirectNoCopyAndLeftoversAreCleared) {
    const std::string d = NewFolder();
    fs::create_directory(P(d + "/staging"));
    const std::string s = d + "/staging/";
    Write(d + "/victim", "precious");
    Write(d + "/src.MYD", "rows");
    if (!PlantLink(d + "/victim", s + "produtos.MYD")) {
        fs::remove_all(P(d));
        GTEST_SKIP() << "this system makes no symbolic links (wine 8 does not)";
    }
    ASSERT_TRUE(PlantLink(d + "/nowhere", s + "produtos.MYI"));
    EXPECT_FALSE(WinFile::CopyFileA(d + "/src.MYD", s + "produtos.MYD", true));
    EXPECT_FALSE(WinFile::CopyFileA(d + "/src.MYD", s + "produtos.MYI", true))
        << "a dangling symlink counts as an existing destination";
    EXPECT_EQ(Read(d + "/victim"), "precious");
    EXPECT_FALSE(fs::exists(P(d + "/nowhere")));

    // Clean-up takes the copies' own temporary names only, and a symlink without its target.
    ASSERT_TRUE(PlantLink(d + "/victim", s + "produtos.frm.importador-1-2.tmp"));
    Write(s + "produtos.frm.importador-99.tmp", "partial");
    Write(s + "produtos.frm.keep", "x");
    Write(s + "produtos0.frm.importador-1.tmp", "x");
    WinFile::RemoveTemporaryCopies(s + "produtos.frm");
    EXPECT_TRUE(WinFile::DeleteFileA(s + "produtos.MYD"));
    EXPECT_EQ(Read(d + "/victim"), "precious");
    EXPECT_EQ(Names(s), (std::vector<std::string>{"produtos.MYI", "produtos.frm.keep",
                                                  "produtos0.frm.importador-1.tmp"}));
    fs::remove_all(P(d));
}

TEST(DriveMap, ResolvesMappedDrivesAndNamesTheMissingOne) {
    const DriveMap m({{'C', "/srv/c/"}, {'H', "/mnt/h"}}, "/etc/x.ini");
#ifdef _WIN32
    // Drive letters are real: a mapping redirects a drive, an unmapped one is itself.
    EXPECT_EQ(m.resolve("C:\\Arquivos de programas\\MySQL\\data\\karvon\\"),
              "/srv/c\\Arquivos de programas\\MySQL\\data\\karvon\\");
    EXPECT_EQ(m.resolve("D:\\x\\y"), "D:\\x\\y");
    EXPECT_EQ(DriveMap().resolve("H:\\wamp\\vuk000\\"), "H:\\wamp\\vuk000\\");
    EXPECT_NO_THROW(DriveMap().require('H'));
    EXPECT_TRUE(m.mapped('c'));
    EXPECT_FALSE(m.mapped('D'));
#else
    EXPECT_EQ(m.resolve("C:\\Arquivos de programas\\MySQL\\data\\karvon\\"),
              "/srv/c/Arquivos de programas/MySQL/data/karvon/");
    EXPECT_EQ(m.resolve("h:\\wamp\\vuk000\\produtos.frm"), "/mnt/h/wamp/vuk000/produtos.frm");
    EXPECT_TRUE(m.mapped('h'));
    EXPECT_FALSE(m.mapped('D'));
    try {
        m.resolve("D:\\x");
        ADD_FAILURE();
    } catch (const ConfigError& e) {
        EXPECT_STREQ(e.what(), "Drive D: is not mapped to a directory: add D=<directory> to the "
                               "[drives] section of /etc/x.ini");
    }
#endif
}

} // namespace
