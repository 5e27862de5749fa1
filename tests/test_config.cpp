// The configuration file: values read, and a clear error naming the file and the fix for every
// way it can be wrong; a password never appears in any of them.

#include "config/Config.h"
#include "config/ConfigText.h"
#include "platform/ConfigError.h"

#include <gtest/gtest.h>

#include <QString>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Writes small INI files into a fresh temporary folder, loads them with Config::Load and checks
// the resulting values and the wording of every refusal. Load hands back a Config even for a bad
// file, so mistakes surface later: CheckStartup throws the first one, Problems lists them, and
// reading a password throws too. Folders that are merely absent go to AbsentDrives instead. The
// fixture's dir and path are shared by the helpers and the tests, and path doubles as text the
// messages must contain. One test also calls ConfigText::Decode directly, the step that turns a
// file's bytes into text.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal. Each test gets its own folder, which keeps tests that run in
        // parallel apart.
        char pattern[] = "/tmp/importador-cfg-XXXXXX";
        dir = ::mkdtemp(pattern);
        path = dir + "/importador.ini";
    }
    void TearDown() override { fs::remove_all(dir); }
    // Replaces the whole file. The temporary stream is destroyed at the end of its statement, so
    // the text is flushed and closed before chmod runs and before a test loads it. The explicit
    // chmod is needed because the umask shapes the mode of a new file, and rewriting an existing
    // one leaves its mode as it was. The text goes in as a std::string, so NUL bytes reach the
    // disk.
    void Write(const std::string& text, mode_t mode = 0600) {
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
    }
    // Turns a throw into a value, so that a test can compare or search the message. Only
    // ConfigError is caught: another exception type escapes and fails the test. The text "(no
    // error)" stands for a normal return, which lets one EXPECT_EQ both demand success and print
    // the unexpected message when there is one.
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

// The sample mixes forms that must all be accepted: a leading comment, [Catalog] with a capital,
// spaces around an equals sign, an empty password, a lower-case drive letter, and a folder with
// and without a final slash. The staging password holds a semicolon and a backslash, which must
// not be taken for a comment or an escape. Its "St4g" is also what a later test searches messages
// for.
const char* kGood =
    "; comment\n[staging]\npassword=St4g!ng;x,y\\z\n[Catalog]\npassword=\nhost = 192.0.2.5\n"
    "[drives]\nC=/tmp/\nh=/usr\n[log]\nmax_lines=500\n";

TEST_F(ConfigTest, ReadsEveryKey) {
    Write(kGood);
    const Config c = Config::Load(path);
    EXPECT_EQ(Error([&] { c.CheckStartup(); }), "(no error)");
    // StagingPassword() yields something callable, and the second pair of parentheses gets the
    // password from it. Where an error is expected, both calls sit inside the lambda given to
    // Error, so a throw from either is caught.
    EXPECT_EQ(c.StagingPassword()(), "St4g!ng;x,y\\z");
    EXPECT_EQ(c.CatalogPassword()(), "") << "an empty value is an empty password";
    EXPECT_EQ(c.CatalogHost, "192.0.2.5");
    EXPECT_EQ(c.MaxLogLines, 500);
    // C is mapped to "/tmp/" with a final slash and H to "/usr" without one, yet both results have
    // a single slash at the join. The backslash that ends the Windows path is kept as a slash.
    EXPECT_EQ(c.Drives.resolve("C:\\Arquivos de programas\\x\\"), "/tmp/Arquivos de programas/x/");
    EXPECT_EQ(c.Drives.resolve("H:\\wamp\\a.frm"), "/usr/wamp/a.frm");
}

TEST_F(ConfigTest, EveryProblemNamesTheFileAndTheFix) {
    struct Case {
        const char* what;
        const char* text; // nullptr: no file at all
        mode_t mode;
        bool startup;        // reported by CheckStartup
        // nullptr skips the password check for cases whose staging password is not the point.
        // Where it is set, the reading itself must fail: with mode 0640 the password in the file
        // is well formed and still withheld.
        const char* staging; // what reading the staging password says
        const char* mustSay;
    };
    const Case cases[] = {
        {"missing file", nullptr, 0600, true, "does not exist", "chmod 600"},
        {"group-readable", kGood, 0640, true, "other users can read", "chmod 600"},
        {"world-writable", kGood, 0602, true, "other users can read", "chmod 600"},
        {"no staging password", "[catalog]\npassword=x\n[drives]\nC=/tmp\nH=/usr\n", 0600, true,
         "add the key password to the section [staging]",
         "add the key password to the section [staging]"},
        {"no H drive", "[staging]\npassword=x\n[catalog]\npassword=y\n[drives]\nC=/tmp\n", 0600,
         true, nullptr, "Drive H: is not mapped"},
        // Not there now is not the file's fault: a share may not be mounted yet.
        {"H points nowhere",
         "[staging]\npassword=x\n[catalog]\npassword=y\n[drives]\nC=/tmp\nH=/nada/x\n", 0600, false,
         nullptr, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The fixture's folder lasts for the whole loop, so a file left by an earlier case would
        // still be there when text is nullptr and the missing-file case would test nothing.
        fs::remove(path);
        if (k.text)
            Write(k.text, k.mode);
        // Load stands outside Error on purpose: it must not throw even when the file is missing.
        // An exception here would end the test instead of being compared.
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

TEST_F(ConfigTest, ADriveFolderNotThereIsSaidButIsNoConfigurationProblem) {
    Write("[staging]\npassword=x\n[catalog]\npassword=y\n[drives]\nC=/tmp\nH=/nada/x\n");
    const Config c = Config::Load(path);
    EXPECT_TRUE(c.Problems().empty());
    const std::vector<std::string> absent = c.AbsentDrives();
    ASSERT_EQ(absent.size(), 1u);
    // rfind with position 0 can match only at the start of the string, so a result of 0 means
    // "begins with". Text found further along gives npos, where find would have returned its later
    // position. The same idiom is used for the other prefix checks below.
    EXPECT_EQ(absent[0].rfind("A unidade H: (/nada/x) n\u00e3o est\u00e1 dispon\u00edvel agora", 0),
              0u)
        << absent[0];
    EXPECT_NE(absent[0].find("corrija H= na se\u00e7\u00e3o [drives] de " + path),
              std::string::npos)
        << absent[0];
    Write(kGood);
    EXPECT_TRUE(Config::Load(path).AbsentDrives().empty());
}

TEST_F(ConfigTest, EdgeCasesAreReadAsWrittenOrRefusedNamingSectionAndKey) {
    // Holds what a startup check needs apart from [staging], which each case writes itself, as a
    // second section of the same name would be refused. It comes last in the text, so a byte-order
    // mark in a case really is at the start of the file.
    const std::string base = "[catalog]\npassword=c\n[drives]\nC=/tmp\nH=/usr\n";
    struct Case {
        const char* what;
        std::string text;
        const char* startupSays; // nullptr: accepted
        std::string stagingPassword;
        int maxLines;
    };
    // The NUL case passes its length, 25, because a literal converted without one would stop at
    // the NUL: 10 bytes for the section line, 9 for "password=", 5 for the value with its NUL and
    // 1 for the line end. The expected 100000 is what MaxLogLines holds when the file has no
    // max_lines.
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
            // The refusal must be the same whichever way it is met. A value such as "pw" with an
            // unquoted trailing space is neither trimmed nor used with the space: asking for the
            // password throws the startup message.
            EXPECT_EQ(Error([&] { c.StagingPassword()(); }), startup)
                << "the password is not used as something else than what was written";
            EXPECT_EQ(startup.find("pw"), std::string::npos) << "no password in the message";
        }
    }
    Write("[staging]\npassword=x\n" + base);
    EXPECT_EQ(Config::Load(path).BatchRows, 50000) << "the default: the cost decides";
    // The accepted range ends at the default: 50001 is refused as one too many and 0 as one too
    // few, while 1 is accepted below. " 7 " shows that a number followed by an unquoted space is
    // refused too. Only the section, key and path are checked here, not the full sentence.
    for (const char* bad : {"0", "-5", "abc", "50001", " 7 "}) {
        SCOPED_TRACE(bad);
        Write("[staging]\npassword=x\n[import]\nbatch_rows=" + std::string(bad) + "\n" + base);
        const std::string e = Error([&] { Config::Load(path).CheckStartup(); });
        EXPECT_NE(e.find("[import] batch_rows in " + path), std::string::npos) << e;
    }
    Write("[staging]\npassword=x\n[import]\nbatch_rows=1\n" + base);
    EXPECT_EQ(Config::Load(path).BatchRows, 1);
    // "1e9" is refused for its form, as digits alone are taken, and 100000001 for being one above
    // the limit. The empty value is no request for the default: its message ends in "not ''". The
    // whole sentence is compared, so a change of wording or limit in the reader must be made here
    // as well.
    for (const char* bad : {"0", "-5", "abc", "1e9", "100000001", ""}) {
        SCOPED_TRACE(bad);
        Write("[staging]\npassword=x\n[log]\nmax_lines=" + std::string(bad) + "\n" + base);
        EXPECT_EQ(Error([&] { Config::Load(path).CheckStartup(); }),
                  "The value of [log] max_lines in " + path +
                      " must be a whole number from 1 to 100000000, not '" + bad + "'");
    }
}

TEST_F(ConfigTest, AnyMistakeInTheFileIsFinalAndNamesFileSectionAndKey) {
    const std::string staging = "[staging]\npassword=S3cr3t-ZZ\n";
    const std::string catalog = "[catalog]\npassword=y\nhost=db1\n";
    const std::string drives = "[drives]\nC=/tmp\nH=/usr\n";
    struct Case {
        const char* what;
        std::string text;
        std::string says; // empty: accepted
    };
    // Names are compared and reported in lower case: "CC" is called cc, and "c" counts as a repeat
    // of "C". The expected texts are beginnings of messages, so they can leave out whatever
    // follows the path. The two accepted cases show that a comment, but no other text, may follow
    // a section name.
    const Case cases[] = {
        {"a comment after a section name",
         staging + catalog + "[drives] ; where they are\nC=/tmp\nH=/usr\n", ""},
        {"a # comment after a section name", staging + catalog + "[drives]   # x\nC=/tmp\nH=/usr\n",
         ""},
        {"text after a section name",
         staging + catalog + "[drives] where they are\nC=/tmp\nH=/usr\n",
         "Line 6 of " + path + " starts a section but is not \"[name]\""},
        {"unknown section", staging + catalog + drives + "[catlog]\ntls=verify\n",
         "Unknown section [catlog] in " + path},
        {"misspelt key tsl", staging + catalog + "tsl=verify\n" + drives,
         "Unknown key tsl in the section [catalog] of " + path},
        {"misspelt key ssl", staging + catalog + "ssl=verify\n" + drives,
         "Unknown key ssl in the section [catalog] of " + path},
        {"misspelt tls value", staging + catalog + "tls=verfy\n" + drives,
         "The value of [catalog] tls in " + path},
        {"a drive of two letters", staging + catalog + drives + "CC=/tmp\n",
         "Unknown key cc in the section [drives] of " + path},
        {"a second [catalog] section", staging + catalog + drives + "[catalog]\ntls=off\n",
         "The section [catalog] appears twice in " + path},
        {"password given twice", staging + "password=S3cr3t-YY\n" + catalog + drives,
         "The key password is given twice in the section [staging] of " + path},
        {"a drive given twice, in another case", staging + catalog + drives + "c=/usr\n",
         "The key c is given twice in the section [drives] of " + path},
        {"a line that is no key", "[staging]\nS3cr3t-ZZ\n" + catalog + drives,
         "Line 2 of " + path + " is neither [section], key=value nor a comment"},
        {"a key before any section", "password=S3cr3t-ZZ\n" + staging + catalog + drives,
         "The key password in " + path + " stands before any section"},
        {"no catalogue password", staging + "[catalog]\nhost=db1\n" + drives,
         "No password for the catalog server: add the key password to the section [catalog] of " +
             path},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Write(k.text);
        const Config c = Config::Load(path);
        const std::string startup = Error([&] { c.CheckStartup(); });
        if (k.says.empty()) {
            EXPECT_EQ(startup, "(no error)");
            EXPECT_EQ(c.Drives.resolve("C:\\x"), "/tmp/x");
            EXPECT_EQ(c.StagingPassword()(), "S3cr3t-ZZ");
            continue;
        }
        EXPECT_EQ(startup.rfind(k.says, 0), 0u) << startup;
        EXPECT_EQ(startup.find("S3cr3t"), std::string::npos) << "no password in " << startup;
        // front() on an empty vector is undefined, so the test has to stop here if nothing was
        // listed. The next check ties the two interfaces together: what CheckStartup throws is the
        // first entry of Problems.
        ASSERT_FALSE(c.Problems().empty());
        EXPECT_EQ(c.Problems().front(), startup);
    }
    // Every problem is listed, not only the first.
    Write("[staging]\npasword=x\n[catalog]\npassword=y\ntsl=on\n" + drives);
    const std::vector<std::string> all = Config::Load(path).Problems();
    // Two mistakes give three entries. "pasword" is reported as an unknown key and, since it does
    // not count as the password, the missing staging password is reported as well. The unknown
    // keys come first, in file order, and the missing password last.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].rfind("Unknown key pasword in the section [staging]", 0), 0u) << all[0];
    EXPECT_EQ(all[1].rfind("Unknown key tsl in the section [catalog]", 0), 0u) << all[1];
    EXPECT_EQ(all[2].rfind("No password for the staging server", 0), 0u) << all[2];
}

TEST_F(ConfigTest, AnEmptyCredentialIsRefusedNotTakenForAnEmptyPassword) {
    const std::string creds = dir + "/credentials";
    fs::create_directories(creds);
    Write("[staging]\npassword=S3cr3t-ZZ\n[catalog]\npassword=y\n[drives]\nC=/tmp\nH=/usr\n");
    // Both contents leave nothing once one line end is taken off. The configuration file does hold
    // a staging password, S3cr3t-ZZ, and the point is that it is not used as a fallback: a
    // credential file that exists decides, even when empty.
    for (const char* content : {"", "\n"}) {
        SCOPED_TRACE(std::string("credential '") + content + "'");
        std::ofstream(creds + "/staging-password") << content;
        const Config c = Config::Load(path, creds);
        const std::string e = Error([&] { c.CheckStartup(); });
        EXPECT_EQ(e, "The credential " + creds +
                         "/staging-password is empty: write the password into it, or remove it to "
                         "use the configuration file's key");
        EXPECT_EQ(Error([&] { c.StagingPassword()(); }), e);
    }
    // The credential wins over the key in the configuration file, and its final newline is not
    // part of the password. As in Write, the stream is closed at the end of the statement, so the
    // next Load sees the new content.
    std::ofstream(creds + "/staging-password") << "from-credential\n";
    EXPECT_EQ(Config::Load(path, creds).StagingPassword()(), "from-credential");
    // Found from outside: a credential written on Windows kept its CR, and the server said 1045.
    std::ofstream(creds + "/staging-password") << "from-credential\r\n";
    EXPECT_EQ(Config::Load(path, creds).StagingPassword()(), "from-credential");
    std::ofstream(creds + "/staging-password") << "\r\n";
    EXPECT_NE(Error([&] { Config::Load(path, creds).CheckStartup(); }).find("is empty"),
              std::string::npos);
    // Only the one line end is taken off: a CR inside, or alone at the end, is the password's.
    std::ofstream(creds + "/staging-password") << "a\rb\r";
    EXPECT_EQ(Config::Load(path, creds).StagingPassword()(), "a\rb\r");
}

// Found from outside: "db1;db2", "x;", ",", an empty host and "a,,b" were passed on and meant
// this machine; "host:port" failed only at the run. Each is refused naming the key; without the
// key the host is this machine, said as such.
TEST_F(ConfigTest, TheCatalogueHostIsAHostListOrRefused) {
    // [catalog] is placed last so that a host line appended to this text falls into that section.
    // With [drives] at the end it would be read as an unknown drive key.
    const std::string base =
        "[staging]\npassword=x\n[drives]\nC=/tmp\nH=/usr\n[catalog]\npassword=y\n";
    Write(base);
    EXPECT_EQ(Config::Load(path).CatalogHost, "localhost");
    // An accepted value is kept exactly as written: the space after the comma and the brackets
    // around the IPv6 address are still in CatalogHost.
    for (const char* good : {"192.0.2.5", "db1.loja.lan, db2.loja.lan", "[::1]", "::1"}) {
        SCOPED_TRACE(good);
        Write(base + "host=" + good + "\n");
        const Config c = Config::Load(path);
        EXPECT_EQ(Error([&] { c.CheckStartup(); }), "(no error)");
        EXPECT_EQ(c.CatalogHost, good);
    }
    // A key that is present but empty differs from a missing one: leaving host out gives
    // localhost, while "host=" and a quoted empty value are both refused. The port case needs its
    // own message, since a colon is legal in an IPv6 address such as ::1 but "db1:3307" is a name
    // followed by a port.
    const std::pair<const char*, const char*> bad[] = {
        {"db1.loja.invalid;db2.loja.invalid", "'db1.loja.invalid;db2.loja.invalid' is not a host"},
        {"x;", "'x;' is not a host name, an IPv4 address or an IPv6 address"},
        {",", "an entry of the comma-separated list ',' is empty"},
        {"", "no host is given"},
        {"\"\"", "no host is given"},
        {"db1,,db2", "an entry of the comma-separated list 'db1,,db2' is empty"},
        {"db1:3307", "'db1:3307' gives a port"},
        {"db 1", "'db 1' is not a host name"},
    };
    for (const auto& [value, says] : bad) {
        SCOPED_TRACE(value);
        Write(base + "host=" + value + "\n");
        const Config c = Config::Load(path);
        const std::string e = Error([&] { c.CheckStartup(); });
        EXPECT_EQ(e.rfind("The value of [catalog] host in " + path +
                              " is not a host or a comma-separated list of hosts: ",
                          0),
                  0u)
            << e;
        EXPECT_NE(e.find(says), std::string::npos) << e;
        EXPECT_EQ(c.CatalogHost, "") << "never passed on";
    }
}

TEST_F(ConfigTest, TlsSettingsAreReadAndTheirFilesChecked) {
    using Mode = TmySQLDatabase::TlsMode;
    const std::string base =
        "[staging]\npassword=x\n[drives]\nC=/tmp\nH=/usr\n[catalog]\npassword=y\n";
    // One PEM header line is enough, because the startup check accepts this file without a
    // complete certificate in it. The settings below name it as plain "ca.pem", which resolves
    // against the folder of the configuration file and not the working directory.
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
    // Each case breaks one rule. The case with a folder as cert also gives a key, so the rule that
    // both belong together is met and the file check is what answers; the last case has a readable
    // cert and no key. Messages are compared whole, including the system's reason for the missing
    // file.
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

TEST_F(ConfigTest, TheGuidesExampleMeansWhatItsCommentsSay) {
    // The example is read from the administrator's guide itself, so editing its passwords, host,
    // line limit or drives there makes this test fail until the values below follow.
    // IMPORTADOR_SOURCE_DIR must expand to a string literal, as it is joined to the rest of the
    // path at compile time.
    std::ifstream readme(IMPORTADOR_SOURCE_DIR "/docs/administrator.md");
    std::stringstream ss;
    ss << readme.rdbuf();
    const std::string text = ss.str();
    const auto begin = text.find("```ini\n");
    ASSERT_NE(begin, std::string::npos);
    // The opening fence "```ini" with its newline is 7 characters. The search starts after them
    // because the closing mark is the same three backticks and would otherwise be found at begin.
    // Write then gets just the lines between the fences.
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
    // The FIFO has to go before Write is called: opening it for writing would wait for a reader
    // that never comes, and the test would hang.
    fs::remove(path);
    Write("[staging]\npassword=x\n");
    // 1 << 30 is 1073741824 bytes, far above the limit of 1024 KiB, or 1048576. Extending the file
    // leaves a hole, so on file systems with sparse files it takes almost no disk space.
    fs::resize_file(path, 1 << 30); // a sparse gigabyte
    EXPECT_EQ(Error([&] { Config::Load(path).CheckStartup(); }),
              "The configuration file " + path +
                  " is larger than 1024 KiB; it should hold a few lines: not reading it");
}

// Found by fuzzing: a control character in a key or value went raw into the message (cut at a
// NUL, spread over lines, an escape sequence for the terminal).
TEST_F(ConfigTest, MessagesShowTheFileAsWrittenOnOneLine) {
    const std::string base = "[staging]\npassword=x\n[catalog]\npassword=y\n[drives]\nC=/tmp\n";
    // Control characters must appear as \x and two upper-case hex digits: the escape byte as \x1B
    // and the bell, written \a in the source, as \x07. The last text passes its length, 18, so
    // that the NUL and the newline after it are part of the string.
    const std::pair<std::string, std::string> cases[] = {
        {base + "H=/usr\n[x\x1b]\n", "Unknown section [x\\x1B] in " + path},
        {base + "H=/usr\n[log]\nmax\alines=5\n",
         "Unknown key max\\x07lines in the section [log] of " + path},
        {base + "H=/usr\n[log]\nmax_lines=1\x1b[2J\n",
         "The value of [log] max_lines in " + path +
             " must be a whole number from 1 to 100000000, not '1\\x1B[2J'"},
        {base + "H=/usr\n" + std::string("[log]\nmax_lines=\0\n", 18),
         "The value of [log] max_lines in " + path + " holds a NUL character"},
    };
    for (const auto& [text, start] : cases) {
        Write(text);
        EXPECT_EQ(Error([&] { Config::Load(path).CheckStartup(); }).rfind(start, 0), 0u) << text;
    }
    // Of the two CRs only the one directly before the newline belongs to the line end. The other
    // stays in the folder's name, which therefore does not exist, and the message shows it as
    // \x0D.
    Write(base + "H=/nada\r\r\n");
    const std::vector<std::string> absent = Config::Load(path).AbsentDrives();
    ASSERT_EQ(absent.size(), 1u);
    EXPECT_EQ(absent[0].rfind("A unidade H: (/nada\\x0D)", 0), 0u) << absent[0];
}

// Found by fuzzing: a folder's name went through QString, so bytes that are not UTF-8 (a
// Latin-1 name) came out as replacement characters and named another folder.
TEST_F(ConfigTest, DriveFoldersAreUsedByteForByte) {
    // The byte E9 is an accented e in Latin-1 but is not valid UTF-8 here, so any conversion
    // through Unicode text would change it. The folder is really created under those bytes, and
    // resolve must give the same bytes back.
    const std::string latin1 = dir + "/Arquivos \xe9t\xe9";
    ASSERT_EQ(::mkdir(latin1.c_str(), 0700), 0);
    // H is written as dir followed by "/./x/..//". No folder x is created, so the path has to be
    // shortened as text: the dot, the x with its "..", and the extra slashes drop out, leaving
    // dir.
    Write("[staging]\npassword=x\n[catalog]\npassword=y\n[drives]\nC=" + latin1 + "\nH=" + dir +
          "/./x/..//\n");
    const Config c = Config::Load(path);
    EXPECT_EQ(Error([&] { c.CheckStartup(); }), "(no error)");
    EXPECT_EQ(c.Drives.resolve("C:\\a"), latin1 + "/a");
    EXPECT_EQ(c.Drives.resolve("H:\\a"), dir + "/a") << "cleaned as QDir::cleanPath does";
}

// UTF-16 as Notepad saves it: a byte-order mark, then each unit in the given order.
std::string utf16(const std::string& utf8, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    // toStdU16String gives UTF-16 units, so a letter outside the BMP arrives as two surrogates and
    // is written as four bytes. For U+00E7 the high byte is 00 and the low byte E7: big-endian
    // writes 00 E7, little-endian E7 00.
    for (const char16_t u : QString::fromUtf8(utf8).toStdU16String()) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        // The braces build a string of exactly two characters. Appending it as a std::string keeps
        // zero bytes, which every ASCII letter has in UTF-16 and which would end a C string.
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// Every way Notepad saves a file reads as the same configuration: a folder named
// "Importação" and a password with "ç" (and a letter outside the BMP) come out as UTF-8.
TEST_F(ConfigTest, AFileSavedByNotepadInAnyUnicodeEncodingReadsTheSame) {
    const std::string folder = dir + "/Importação";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string text = "[staging]\npassword=Açúcar-𝄞\n[catalog]\npassword=y\n"
                             "[drives]\nC=" +
                             folder + "\nH=" + dir + "\n";
    std::string crlf;
    // Working byte by byte is sound on UTF-8, because the bytes of a multi-byte character are all
    // 0x80 or above and none can be mistaken for a newline.
    for (const char ch : text)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    const std::pair<const char*, std::string> cases[] = {
        {"UTF-8", text},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + crlf},
        {"UTF-16 LE", utf16(crlf, false)},
        {"UTF-16 BE", utf16(text, true)},
    };
    for (const auto& [what, bytes] : cases) {
        Write(bytes);
        const Config c = Config::Load(path);
        EXPECT_EQ(Error([&] { c.CheckStartup(); }), "(no error)") << what;
        EXPECT_EQ(c.StagingPassword()(), "Açúcar-𝄞") << what;
        EXPECT_EQ(c.Drives.resolve("C:\\x"), folder + "/x") << what;
    }
}

// What is neither is refused as a whole, saying how to save it; a password is never quoted.
TEST_F(ConfigTest, AFileInNeitherEncodingIsRefusedSayingHowToSaveIt) {
    const std::string saveAs = "save it again as UTF-8 (in Notepad: File, Save As, Encoding UTF-8)";
    // The literal is split after \xEA because a hex escape takes as many hex digits as follow: the
    // "d" of the next piece would be read as part of the number. The bytes EA, E7 and E3 are
    // accented letters in the Windows code page.
    const std::string ansi = "[staging]\npassword=segr\xEA"
                             "do\n[drives]\nC=C:\\Importa\xE7\xE3o\n";
    struct Case {
        const char* what;
        std::string bytes;
        // Passed to Decode as an argument, so both rules can be tested on one machine. When false,
        // the same ANSI bytes that are refused with true come through unchanged, unless a
        // byte-order mark has already declared the file to be UTF-8.
        bool namesAreUtf8;
        std::string problem; // empty: read as written
    };
    const Case cases[] = {
        {"ANSI where names are Unicode", ansi, true,
         " is neither UTF-8 nor UTF-16: line 2 holds bytes that are not UTF-8"},
        {"ANSI after a UTF-8 byte-order mark", "\xEF\xBB\xBF[log]\n\xE7=1\n", false,
         " is neither UTF-8 nor UTF-16: line 2"},
        {"an overlong form of /", "[log]\nx=\xC0\xAF\n", true,
         " is neither UTF-8 nor UTF-16: line 2 holds bytes"},
        {"UTF-16 cut in half a character", utf16("[log]\n", false) + "x", false,
         " starts as UTF-16 but is not whole UTF-16 text"},
        {"UTF-16 with a lone surrogate", utf16("[log]\n", true) + "\xD8\x00\x00\x41", false,
         " starts as UTF-16 but is not whole UTF-16 text"},
        {"ANSI where names are bytes: kept as written", ansi, false, ""},
    };
    for (const Case& k : cases) {
        std::string text;
        // Decode returns the problem, or an empty string on success, and delivers the text through
        // its last argument. The text is checked only for the accepted case.
        const std::string problem = ConfigText::Decode(k.bytes, path, k.namesAreUtf8, text);
        if (k.problem.empty()) {
            EXPECT_EQ(problem, "") << k.what;
            EXPECT_EQ(text, k.bytes) << k.what;
            continue;
        }
        EXPECT_EQ(problem.rfind("The configuration file " + path + k.problem, 0), 0u)
            << k.what << ": " << problem;
        EXPECT_NE(problem.find(saveAs), std::string::npos) << k.what;
        EXPECT_EQ(problem.find("segr"), std::string::npos) << k.what;
    }
    // Through the reader, the refusal is the file's one problem, and final.
    Write("\xEF\xBB\xBF" + ansi);
    const Config c = Config::Load(path);
    ASSERT_EQ(c.Problems().size(), 1u);
    EXPECT_NE(c.Problems()[0].find(saveAs), std::string::npos);
    EXPECT_NE(Error([&] { c.StagingPassword()(); }).find(saveAs), std::string::npos);
}

} // namespace
