// The file calls of the staging: copy without overwriting, whole or not at all; existence where
// a directory counts as absent; delete. Drive letters resolved through the drive map.

#include "platform/ConfigError.h"
#include "platform/DriveMap.h"
#include "platform/WinFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(WinFile, CopiesWholeFilesAndNeverOverwrites) {
    char pattern[] = "/tmp/importador-files-XXXXXX";
    const std::string d = ::mkdtemp(pattern);
    const std::string big(3 << 20, 'x');
    std::ofstream(d + "/a.MYD", std::ios::binary) << big;
    std::ofstream(d + "/b.MYD") << "old";

    EXPECT_TRUE(WinFile::CopyFileA(d + "/a.MYD", d + "/c.MYD", true));
    EXPECT_EQ(Read(d + "/c.MYD"), big);
    EXPECT_FALSE(WinFile::CopyFileA(d + "/a.MYD", d + "/b.MYD", true));
    EXPECT_EQ(Read(d + "/b.MYD"), "old") << "an existing destination is left alone";
    EXPECT_FALSE(WinFile::CopyFileA(d + "/nothing", d + "/e.MYD", true));
    EXPECT_FALSE(WinFile::CopyFileA(d, d + "/f.MYD", true)) << "a directory is not copied";
    EXPECT_FALSE(WinFile::CopyFileA(d + "/a.MYD", d + "/no/such/dir/g.MYD", true));
    // Nothing half-written or temporary is left behind by the failures.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.MYD", "b.MYD", "c.MYD"}));

    fs::create_directory(d + "/dir.frm");
    EXPECT_FALSE(WinFile::FileExists(d + "/dir.frm"));
    EXPECT_TRUE(WinFile::FileExists(d + "/a.MYD"));
    EXPECT_TRUE(WinFile::DeleteFileA(d + "/a.MYD"));
    EXPECT_FALSE(WinFile::FileExists(d + "/a.MYD"));
    EXPECT_FALSE(WinFile::DeleteFileA(d + "/a.MYD"));
    fs::remove_all(d);
}

TEST(WinFile, PlantedSymlinksRedirectNoCopyAndLeftoversAreCleared) {
    char pattern[] = "/tmp/importador-files-XXXXXX";
    const std::string d = ::mkdtemp(pattern);
    fs::create_directory(d + "/staging");
    const std::string s = d + "/staging/";
    std::ofstream(d + "/victim") << "precious";
    std::ofstream(d + "/src.MYD") << "rows";
    fs::create_symlink(d + "/victim", s + "produtos.MYD");
    fs::create_symlink(d + "/nowhere", s + "produtos.MYI");
    EXPECT_FALSE(WinFile::CopyFileA(d + "/src.MYD", s + "produtos.MYD", true));
    EXPECT_FALSE(WinFile::CopyFileA(d + "/src.MYD", s + "produtos.MYI", true))
        << "a dangling symlink counts as an existing destination";
    EXPECT_EQ(Read(d + "/victim"), "precious");
    EXPECT_FALSE(fs::exists(d + "/nowhere"));

    // Clean-up takes the copies' own temporary names only, and a symlink without its target.
    fs::create_symlink(d + "/victim", s + "produtos.frm.importador-1-2.tmp");
    std::ofstream(s + "produtos.frm.importador-99.tmp") << "partial";
    std::ofstream(s + "produtos.frm.keep") << "x";
    std::ofstream(s + "produtos0.frm.importador-1.tmp") << "x";
    WinFile::RemoveTemporaryCopies(s + "produtos.frm");
    EXPECT_TRUE(WinFile::DeleteFileA(s + "produtos.MYD"));
    EXPECT_EQ(Read(d + "/victim"), "precious");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(s))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"produtos.MYI", "produtos.frm.keep",
                                               "produtos0.frm.importador-1.tmp"}));
    fs::remove_all(d);
}

TEST(DriveMap, ResolvesMappedDrivesAndNamesTheMissingOne) {
    const DriveMap m({{'C', "/srv/c/"}, {'H', "/mnt/h"}}, "/etc/x.ini");
    EXPECT_EQ(m.resolve("C:\\Arquivos de programas\\MySQL\\data\\karvon\\"),
              "/srv/c/Arquivos de programas/MySQL/data/karvon/");
    EXPECT_EQ(m.resolve("h:\\wamp\\vuk000\\produtos.frm"), "/mnt/h/wamp/vuk000/produtos.frm");
    try {
        m.resolve("D:\\x");
        ADD_FAILURE();
    } catch (const ConfigError& e) {
        EXPECT_STREQ(e.what(), "Drive D: is not mapped to a directory: add D=<directory> to the "
                               "[drives] section of /etc/x.ini");
    }
}

} // namespace
