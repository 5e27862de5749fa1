// The configuration file: values read, and a clear error naming the file and the fix for every
// way it can be wrong; a password never appears in any of them.

#include "engine/Config.h"
#include "platform/ConfigError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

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
        } catch (const ConfigError& e) {
            return e.what();
        }
        return "(no error)";
    }
    std::string dir, path;
};

const char* kGood =
    "; comment\n[staging]\npassword=St4g!ng;x,y\\z\n[Catalog]\npassword=\nhost = 192.0.2.5\n"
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

TEST_F(ConfigTest, EdgeCasesAreReadAsWrittenOrRefusedNamingSectionAndKey) {
    const std::string base = "[catalog]\npassword=c\n[drives]\nC=/tmp\nH=/usr\n";
    struct Case {
        const char* what;
        std::string text;
        const char* startupSays; // nullptr: accepted
        std::string stagingPassword;
        int maxLines;
    };
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF[staging]\npassword=p;w\n" + base, nullptr, "p;w", 100000},
        {"CRLF line ends", "[staging]\r\npassword=p w\r\n" + base, nullptr, "p w", 100000},
        {"quoted trailing space", "[staging]\npassword=\" pw \"\n" + base, nullptr, " pw ", 100000},
        {"unquoted trailing space", "[staging]\npassword=pw \n" + base,
         "The value of [staging] password in ", "", 100000},
        {"NUL in a password", std::string("[staging]\npassword=ab\0cd\n", 25) + base,
         "[staging] password in ", "", 100000},
        {"max_lines 250", "[staging]\npassword=x\n[log]\nmax_lines=250\n" + base, nullptr, "x",
         250},
        {"batch_rows 1", "[staging]\npassword=x\n[import]\nbatch_rows=1\n" + base, nullptr, "x",
         100000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Write(k.text);
        const Config c = Config::Load(path);
        const std::string startup = Error([&] { c.CheckStartup(); });
        if (!k.startupSays) {
            EXPECT_EQ(startup, "(no error)");
            EXPECT_EQ(c.StagingPassword()(), k.stagingPassword);
            EXPECT_EQ(c.MaxLogLines, k.maxLines);
        } else {
            EXPECT_NE(startup.find(k.startupSays), std::string::npos) << startup;
            EXPECT_NE(startup.find(path), std::string::npos) << startup;
            EXPECT_EQ(Error([&] { c.StagingPassword()(); }), startup)
                << "the password is not used as something else than what was written";
            EXPECT_EQ(startup.find("pw"), std::string::npos) << "no password in the message";
        }
    }
    Write("[staging]\npassword=x\n" + base);
    EXPECT_EQ(Config::Load(path).BatchRows, 500) << "the default";
    for (const char* bad : {"0", "-5", "abc", "5001", " 7 "}) {
        SCOPED_TRACE(bad);
        Write("[staging]\npassword=x\n[import]\nbatch_rows=" + std::string(bad) + "\n" + base);
        const std::string e = Error([&] { Config::Load(path).CheckStartup(); });
        EXPECT_NE(e.find("[import] batch_rows in " + path), std::string::npos) << e;
    }
    Write("[staging]\npassword=x\n[import]\nbatch_rows=1\n" + base);
    EXPECT_EQ(Config::Load(path).BatchRows, 1);
    for (const char* bad : {"0", "-5", "abc", "1e9", "100000001", ""}) {
        SCOPED_TRACE(bad);
        Write("[staging]\npassword=x\n[log]\nmax_lines=" + std::string(bad) + "\n" + base);
        EXPECT_EQ(Error([&] { Config::Load(path).CheckStartup(); }),
                  "The value of [log] max_lines in " + path +
                      " must be a whole number from 1 to 100000000, not '" + bad + "'");
    }
}

TEST_F(ConfigTest, TlsSettingsAreReadAndTheirFilesChecked) {
    using Mode = TmySQLDatabase::TlsMode;
    const std::string base =
        "[staging]\npassword=x\n[drives]\nC=/tmp\nH=/usr\n[catalog]\npassword=y\n";
    std::ofstream(dir + "/ca.pem") << "-----BEGIN CERTIFICATE-----\n";
    Write(base);
    EXPECT_EQ(Config::Load(path).CatalogTls.mode, Mode::Preferred) << "the default";
    Write(base + "tls=VERIFY\nca=ca.pem\n");
    const Config verify = Config::Load(path);
    EXPECT_EQ(Error([&] { verify.CheckStartup(); }), "(no error)");
    EXPECT_EQ(verify.CatalogTls.mode, Mode::Verify);
    EXPECT_EQ(verify.CatalogTls.ca, dir + "/ca.pem") << "named from the file's folder";
    for (const auto& [text, mode] : std::vector<std::pair<std::string, Mode>>{
             {"off", Mode::Off}, {"preferred", Mode::Preferred}, {"required", Mode::Required}}) {
        Write(base + "tls=" + text + "\n");
        EXPECT_EQ(Config::Load(path).CatalogTls.mode, mode) << text;
    }
    const std::pair<std::string, std::string> bad[] = {
        {"tls=sometimes\n", "The value of [catalog] tls in " + path +
                                " must be off, preferred, required or verify, not 'sometimes'"},
        {"ca=/nada/ca.pem\n", "The file /nada/ca.pem named by [catalog] ca in " + path +
                                  " cannot be read: No such file or directory"},
        {"cert=" + dir + "\nkey=ca.pem\n", "The file " + dir + " named by [catalog] cert in " +
                                               path + " cannot be read: not a regular file"},
        {"cert=ca.pem\n", "A client certificate needs both [catalog] cert and key in " + path},
    };
    for (const auto& [text, message] : bad) {
        SCOPED_TRACE(text);
        Write(base + text);
        EXPECT_EQ(Error([&] { Config::Load(path).CheckStartup(); }), message);
    }
}

TEST_F(ConfigTest, TheReadmeExampleMeansWhatItsCommentsSay) {
    std::ifstream readme(IMPORTADOR_SOURCE_DIR "/README.md");
    std::stringstream ss;
    ss << readme.rdbuf();
    const std::string text = ss.str();
    const auto begin = text.find("```ini\n");
    ASSERT_NE(begin, std::string::npos);
    const auto end = text.find("```", begin + 7);
    Write(text.substr(begin + 7, end - begin - 7));
    const Config c = Config::Load(path);
    EXPECT_EQ(c.StagingPassword()(), "...");
    EXPECT_EQ(c.CatalogPassword()(), "...");
    EXPECT_EQ(c.CatalogHost, "192.168.0.10");
    EXPECT_EQ(c.MaxLogLines, 100000);
    EXPECT_EQ(c.Drives.resolve("C:\\x"), "/srv/windows-c/x");
    EXPECT_EQ(c.Drives.resolve("H:\\y"), "/mnt/h/y");
}

TEST_F(ConfigTest, AFifoOrAHugeFileIsRefusedUnread) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Nobody writes to the FIFO: reading it would block start-up for ever.
    EXPECT_EQ(Error([&] { Config::Load(path).CheckStartup(); }),
              "The configuration file " + path + " is not a regular file");
    fs::remove(path);
    Write("[staging]\npassword=x\n");
    fs::resize_file(path, 1 << 30); // a sparse gigabyte
    EXPECT_EQ(Error([&] { Config::Load(path).CheckStartup(); }),
              "The configuration file " + path +
                  " is larger than 1024 KiB; it should hold a few lines: not reading it");
}

// Found by fuzzing: a control character in a key or value went raw into the message (cut at a
// NUL, spread over lines, an escape sequence for the terminal), and a "/" in a section's name
// made the message name another section and key.
TEST_F(ConfigTest, MessagesShowTheFileAsWrittenOnOneLine) {
    const std::string base = "[staging]\npassword=x\n[catalog]\npassword=y\n";
    const std::pair<std::string, std::string> cases[] = {
        {base + "[x/y]\nz=1 \n[drives]\nC=/tmp\nH=/usr\n", "The value of [x/y] z in " + path},
        {base + "[drives]\nC=/tmp\nH=/usr\n[log]\nmax_lines=1\x1b[2J\n",
         "The value of [log] max_lines in " + path +
             " must be a whole number from 1 to 100000000, not '1\\x1B[2J'"},
        {base + "[drives]\nC=/tmp\nH=/nada\r\r\n", "Drive H: is mapped to /nada\\x0D, which"},
        {base + "[drives]\nC=/tmp\nH=/usr\n" + std::string("[a\0b]\nk=\0\n", 10),
         "The value of [a\\x00b] k in " + path + " holds a NUL character"},
    };
    for (const auto& [text, start] : cases) {
        Write(text);
        EXPECT_EQ(Error([&] { Config::Load(path).CheckStartup(); }).rfind(start, 0), 0u) << text;
    }
}

// Found by fuzzing: a folder's name went through QString, so bytes that are not UTF-8 (a
// Latin-1 name) came out as replacement characters and named another folder.
TEST_F(ConfigTest, DriveFoldersAreUsedByteForByte) {
    const std::string latin1 = dir + "/Arquivos \xe9t\xe9";
    ASSERT_EQ(::mkdir(latin1.c_str(), 0700), 0);
    Write("[staging]\npassword=x\n[catalog]\npassword=y\n[drives]\nC=" + latin1 + "\nH=" + dir +
          "/./x/..//\n");
    const Config c = Config::Load(path);
    EXPECT_EQ(Error([&] { c.CheckStartup(); }), "(no error)");
    EXPECT_EQ(c.Drives.resolve("C:\\a"), latin1 + "/a");
    EXPECT_EQ(c.Drives.resolve("H:\\a"), dir + "/a") << "cleaned as QDir::cleanPath does";
}

} // namespace
