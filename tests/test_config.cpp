// The configuration file: values read, and a clear error naming the file and the fix for every
// way it can be wrong; a password never appears in any of them.

#include "engine/Config.h"
#include "platform/DatabaseError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/importador-cfg-XXXXXX";
        dir = ::mkdtemp(pattern);
        path = dir + "/importador.ini";
    }
    void TearDown() override { fs::remove_all(dir); }
    void Write(const std::string& text, mode_t mode = 0600) {
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
    }
    static std::string Error(const std::function<void()>& f) {
        try {
            f();
        } catch (const DatabaseError& e) {
            return e.what();
        }
        return "(no error)";
    }
    std::string dir, path;
};

const char* kGood =
    "; comment\n[staging]\npassword=St4g!ng;x,y\\z\n[Catalog]\npassword=\nhost = 192.0.2.5 \n"
    "[drives]\nC=/tmp/\nh=/usr\n[log]\nmax_lines=500\n";

TEST_F(ConfigTest, ReadsEveryKey) {
    Write(kGood);
    const Config c = Config::Load(path);
    EXPECT_EQ(Error([&] { c.CheckStartup(); }), "(no error)");
    EXPECT_EQ(c.StagingPassword()(), "St4g!ng;x,y\\z");
    EXPECT_EQ(c.CatalogPassword()(), "") << "an empty value is an empty password";
    EXPECT_EQ(c.CatalogHost, "192.0.2.5");
    EXPECT_EQ(c.MaxLogLines, 500);
    EXPECT_EQ(c.Drives.resolve("C:\\Arquivos de programas\\x\\"), "/tmp/Arquivos de programas/x/");
    EXPECT_EQ(c.Drives.resolve("H:\\wamp\\a.frm"), "/usr/wamp/a.frm");
}

TEST_F(ConfigTest, EveryProblemNamesTheFileAndTheFix) {
    struct Case {
        const char* what;
        const char* text; // nullptr: no file at all
        mode_t mode;
        bool startup;        // reported by CheckStartup
        const char* staging; // what reading the staging password says
        const char* mustSay;
    };
    const Case cases[] = {
        {"missing file", nullptr, 0600, true, "does not exist", "chmod 600"},
        {"group-readable", kGood, 0640, true, "other users can read", "chmod 600"},
        {"world-writable", kGood, 0602, true, "other users can read", "chmod 600"},
        {"no staging password", "[catalog]\npassword=x\n[drives]\nC=/tmp\nH=/usr\n", 0600, false,
         "add the key password to the section [staging]", ""},
        {"no H drive", "[staging]\npassword=x\n[catalog]\npassword=y\n[drives]\nC=/tmp\n", 0600,
         true, nullptr, "Drive H: is not mapped"},
        {"H points nowhere",
         "[staging]\npassword=x\n[catalog]\npassword=y\n[drives]\nC=/tmp\nH=/nada/x\n", 0600, true,
         nullptr, "Drive H: is mapped to /nada/x, which is not a folder: correct H="},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove(path);
        if (k.text)
            Write(k.text, k.mode);
        const Config c = Config::Load(path);
        const std::string startup = Error([&] { c.CheckStartup(); });
        if (k.startup) {
            EXPECT_NE(startup.find(path), std::string::npos) << startup;
            EXPECT_NE(startup.find(k.mustSay), std::string::npos) << startup;
        } else {
            EXPECT_EQ(startup, "(no error)");
        }
        if (k.staging) {
            const std::string pw = Error([&] { c.StagingPassword()(); });
            EXPECT_NE(pw.find(k.staging), std::string::npos) << pw;
            EXPECT_NE(pw.find(path), std::string::npos) << pw;
        }
        EXPECT_EQ(startup.find("St4g"), std::string::npos);
    }
}

} // namespace
