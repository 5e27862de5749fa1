// The first start's setup dialog, offscreen: every entry checked by the configuration reader,
// the connections tried against real servers, and a file written that the program then reads.

#include "SharedWorld.h"
#include "TestApp.h"
#include "app/FrontEnds.h"
#include "config/Config.h"
#include "engine/Connections.h"
#include "ui/SetupDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        char pattern[] = "/tmp/importador-setup-XXXXXX";
        dir = ::mkdtemp(pattern);
        // Two folders not there yet: the setup makes them.
        path = dir + "/home/.config/importador/importador.ini";
    }
    void TearDown() override { fs::remove_all(dir); }

    // The entries of this test's world, as an operator would type them.
    void Fill(SetupDialog& d, const std::string& password) const {
        d.stagingPassword->setText(QString::fromStdString(password));
        d.catalogPassword->setText(QString::fromStdString(password));
        d.catalogHost->setText("127.0.0.1");
        d.cDrive->setText(QString::fromStdString(w.cDrive));
        d.hDrive->setText(QString::fromStdString(w.hDrive));
        d.Reach = [this](Connections& c) {
            c.dbKarvon.Port = w.staging->Port();
            c.dbPlimsa.Port = w.catalog->Port();
        };
    }
    static std::string Shown(const SetupDialog& d) { return d.message->text().toStdString(); }
    static std::string TryAndWait(SetupDialog& d) {
        d.TryConnection();
        EXPECT_TRUE(d.Trying());
        EXPECT_FALSE(d.saveButton->isEnabled()) << "nothing is saved while a try goes on";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.Trying(); }, 60000));
        return Shown(d);
    }

    TestWorld& w = SharedWorld();
    std::string dir, path;
};

// Each entry goes through the reader: its own message, naming the key; nothing can be saved
// or tried until there is none, and no message ever shows a password.
TEST_F(SetupTest, EveryEntryIsCheckedByTheReaderWithItsOwnMessage) {
    SetupDialog d(path);
    Fill(d, "segredo-1");
    EXPECT_EQ(Shown(d), "");
    EXPECT_TRUE(d.saveButton->isEnabled());
    EXPECT_TRUE(d.tryButton->isEnabled());
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string message; // how the one problem starts
    };
    const Case cases[] = {
        {"host list with a semicolon", [&] { d.catalogHost->setText("db1;db2"); },
         "The value of [catalog] host in " + path + " is not a host or a comma-separated list"},
        {"host:port", [&] { d.catalogHost->setText("db1:3306"); },
         "The value of [catalog] host in " + path},
        {"C: left empty", [&] { d.cDrive->clear(); },
         "Drive C: is not mapped to a directory: add C=<directory> to the [drives] section of " +
             path},
        {"a line break in a password", [&] { d.catalogPassword->setText("segredo-1\n[log]"); },
         "The catalogue password holds a line break"},
    };
    for (const Case& k : cases) {
        Fill(d, "segredo-1");
        k.change();
        const std::string shown = Shown(d);
        EXPECT_EQ(shown.rfind(k.message, 0), 0u) << k.what << ": " << shown;
        EXPECT_EQ(shown.find("segredo"), std::string::npos) << k.what;
        EXPECT_FALSE(d.saveButton->isEnabled()) << k.what;
        EXPECT_FALSE(d.tryButton->isEnabled()) << k.what;
        d.Save();
        EXPECT_FALSE(fs::exists(path)) << k.what;
    }
    // A folder not there yet is no error of the file: the reader's notice, and it may be saved.
    Fill(d, "segredo-1");
    d.hDrive->setText(QString::fromStdString(dir + "/nada"));
    EXPECT_EQ(Shown(d).rfind("A unidade H: (" + dir + "/nada)", 0), 0u) << Shown(d);
    EXPECT_TRUE(d.saveButton->isEnabled());
    EXPECT_TRUE(d.tryButton->isEnabled());
    Fill(d, "segredo-1");
    EXPECT_EQ(Shown(d), "") << "mended, the problem is gone";
    EXPECT_EQ(d.stagingPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.catalogPassword->echoMode(), QLineEdit::Password);
}

// What is saved reads back exactly as typed, however odd the password, and the file is private,
// made new in folders made for it.
TEST_F(SetupTest, TheSavedFileIsPrivateAndReadsBackAsTyped) {
    const std::string passwords[] = {
        " leading blank", "trailing tab\t", "\"quoted\"", "a;b,c#d\\e=f", "Açúcar", "\"", ""};
    for (const std::string& password : passwords) {
        fs::remove_all(dir + "/home");
        SetupDialog d(path);
        Fill(d, password);
        d.catalogHost->setText("db1, 192.0.2.7 ,[::1]");
        d.tls->setCurrentText("required");
        ASSERT_EQ(Shown(d), "") << password;
        d.Save();
        ASSERT_EQ(d.result(), QDialog::Accepted) << Shown(d);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(::stat(fs::path(path).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << "the folder made for it is the user's only";
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()),
                                fs::directory_iterator{}),
                  1)
            << "nothing but the file is left";
        const Config c = Config::Load(path);
        EXPECT_TRUE(c.Problems().empty()) << c.Problems().front();
        EXPECT_EQ(c.StagingPassword()(), password);
        EXPECT_EQ(c.CatalogPassword()(), password);
        EXPECT_EQ(c.CatalogHost, "db1, 192.0.2.7 ,[::1]");
        EXPECT_EQ(c.CatalogTls.mode, TmySQLDatabase::TlsMode::Required);
        EXPECT_EQ(c.Drives.resolve("H:\\a"), w.hDrive + "/a");
    }
}

// A file that appeared meanwhile (written by hand while the dialog stood open) is kept.
TEST_F(SetupTest, AnExistingFileIsNeverReplaced) {
    SetupDialog d(path);
    Fill(d, "novo");
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "[staging]\npassword=antigo\n";
    d.Save();
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(Shown(d),
              "The configuration was not saved: " + path + " exists already: not replacing it");
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[staging]\npassword=antigo\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()),
                            fs::directory_iterator{}),
              1);
}

// The try opens both connections as a run would, with the entries' passwords, and says which
// server refused; the dialog keeps turning meanwhile.
TEST_F(SetupTest, TryingTheConnectionReachesBothServersOrSaysWhichRefused) {
    SetupDialog d(path);
    Fill(d, MariaDbInstance::kPassword);
    EXPECT_EQ(TryAndWait(d), "Conectado com sucesso");
    EXPECT_TRUE(d.saveButton->isEnabled());

    d.catalogPassword->setText("errada-42");
    const std::string refused = TryAndWait(d);
    EXPECT_EQ(refused.rfind("Servidor do cat\u00e1logo: ", 0), 0u) << refused;
    EXPECT_NE(refused.find("Access denied"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("errada"), std::string::npos);

    Fill(d, "errada-42");
    const std::string staging = TryAndWait(d);
    EXPECT_EQ(staging.rfind("Servidor de staging: ", 0), 0u) << staging;
    EXPECT_FALSE(fs::exists(path)) << "trying saves nothing";
}

// Where there is no file the window's start offers the dialog; what it saved is what the
// window then runs with. Cancelled, the missing file is the error as before; a file that
// exists, even a broken one, never brings the dialog.
TEST_F(SetupTest, TheFirstStartOffersTheDialogOnlyWhereThereIsNoFile) {
    int opened = 0;
    const Config cancelled = FrontEnds::FirstStart(path, [&](SetupDialog& d) {
        ++opened;
        QTimer::singleShot(0, &d, &QDialog::reject);
    });
    EXPECT_EQ(opened, 1);
    ASSERT_EQ(cancelled.Problems().size(), 1u);
    EXPECT_NE(cancelled.Problems()[0].find(" does not exist: "), std::string::npos);

    const Config saved = FrontEnds::FirstStart(path, [&](SetupDialog& d) {
        ++opened;
        Fill(d, "primeira");
        QTimer::singleShot(0, &d, &SetupDialog::Save);
    });
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(saved.Problems().empty());
    EXPECT_EQ(saved.StagingPassword()(), "primeira");

    ::chmod(path.c_str(), 0644);
    const Config shared = FrontEnds::FirstStart(path, [&](SetupDialog&) { ++opened; });
    EXPECT_EQ(opened, 2) << "a file is there: no dialog";
    EXPECT_NE(shared.Problems()[0].find("other users can read"), std::string::npos);
}

} // namespace
