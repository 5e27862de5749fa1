// The file calls of the staging: copy without overwriting, whole or not at all; existence where
// a directory counts as absent; delete. Drive letters resolved through the drive map.

#include "platform/DatabaseError.h"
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

TEST(DriveMap, ResolvesMappedDrivesAndNamesTheMissingOne) {
    const DriveMap m({{'C', "/srv/c/"}, {'H', "/mnt/h"}}, "/etc/x.ini");
    EXPECT_EQ(m.resolve("C:\\Arquivos de programas\\MySQL\\data\\karvon\\"),
              "/srv/c/Arquivos de programas/MySQL/data/karvon/");
    EXPECT_EQ(m.resolve("h:\\wamp\\vuk000\\produtos.frm"), "/mnt/h/wamp/vuk000/produtos.frm");
    try {
        m.resolve("D:\\x");
        ADD_FAILURE();
    } catch (const DatabaseError& e) {
        EXPECT_STREQ(e.what(), "Drive D: is not mapped to a directory: add D=<directory> to the "
                               "[drives] section of /etc/x.ini");
    }
}

} // namespace
