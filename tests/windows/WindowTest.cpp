// The program's window as importador.exe opens it, driven in-process against the world whose
// configuration is the user's own (scripts/windows/window-test.sh starts the world and runs this
// under wine): Importar runs an import whose log and counters are what --once wrote on the same
// world, the window keeps turning during it, Esconder hides it while runs go on, and Conectar
// answers as on Linux. First of all, the setup dialog of a first start writes a configuration
// the program accepts, private to the user by its ACL.
// Environment: IMPORTADOR_ONCE_LOG names --once's output on the same world, MYSQL_PWD the
// world's password; with IMPORTADOR_SHOT_DIR set, the setup dialog waits with "setup-ready"
// written there until "setup-taken" appears, and the window after the run with "ready" until
// "taken" (screenshots are being made from outside).

#include "Boxes.h"
#include "Heartbeat.h"
#include "app/FrontEnds.h"
#include "config/Config.h"
#include "ui/ErrorReporter.h"
#include "ui/SetupDialog.h"
#include "ui/TAdvGlowButton.h"
#include "ui/uPrincipal.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#ifdef _WIN32
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const QPlainTextEdit* memo) {
    std::vector<std::string> out;
    for (const QString& s : memo->toPlainText().split('\n'))
        out.push_back(s.toStdString());
    return out;
}

std::vector<std::string> OnceLines() {
    const char* path = std::getenv("IMPORTADOR_ONCE_LOG");
    std::vector<std::string> out;
    if (!path)
        return out;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The value after `prefix` in the line that starts with it.
std::string ValueOf(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0)
            return l.substr(prefix.size());
    return "";
}

bool WaitForBox() {
    return QTest::qWaitFor([] { return !OpenBoxes().empty(); }, 30000);
}

// Lets a screenshot be taken from outside: writes `name`, waits for `name` with "taken" for
// "ready" in it.
void HoldForScreenshot(const QString& name = "ready") {
    const char* dir = std::getenv("IMPORTADOR_SHOT_DIR");
    if (!dir)
        return;
    const QString ready = QString::fromLocal8Bit(dir) + "/" + name;
    const QString taken =
        QString::fromLocal8Bit(dir) + "/" + QString(name).replace("ready", "taken");
    QFile file(ready);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(taken); }, 60000));
}

#ifdef _WIN32
struct LocalFree_ {
    void operator()(void* p) const { ::LocalFree(p); }
};

std::wstring Wide(const std::string& utf8) {
    return QString::fromStdString(utf8).toStdWString();
}

std::string SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return "?";
    const std::unique_ptr<void, LocalFree_> hold(text);
    return QString::fromWCharArray(text).toStdString();
}

// The file's ACL as the system reports it: the owner, whether the list is protected from the
// folder's, and one line per entry ("allow <sid>", "inherited" when it came from the folder).
struct FileAcl {
    std::string owner;
    bool isProtected = false;
    std::vector<std::string> entries;
};

FileAcl ReadAcl(const std::string& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    FileAcl acl;
    const DWORD code = ::GetNamedSecurityInfoW(
        Wide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &owner, nullptr, &dacl, nullptr, &sd);
    if (code != ERROR_SUCCESS) {
        acl.owner = "unreadable: " + std::to_string(code);
        return acl;
    }
    const std::unique_ptr<void, LocalFree_> hold(sd);
    acl.owner = SidText(owner);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(sd, &control, &revision);
    acl.isProtected = control & SE_DACL_PROTECTED;
    if (!dacl) {
        acl.entries.push_back("no list: everyone");
        return acl;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        std::string line = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow " : "other ";
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE)
            line += SidText(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
        if (header->AceFlags & INHERITED_ACE)
            line += " inherited";
        acl.entries.push_back(line);
    }
    return acl;
}

std::string ThisUser() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return "?";
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    const bool ok = size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    return ok ? SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid) : "?";
}

// Moves a file aside for the length of a test and back after it.
class Aside {
public:
    Aside(std::string path, std::string aside) : path_(std::move(path)), aside_(std::move(aside)) {
        moved_ = ::MoveFileExW(Wide(path_).c_str(), Wide(aside_).c_str(), 0);
    }
    ~Aside() {
        if (moved_)
            ::MoveFileExW(Wide(aside_).c_str(), Wide(path_).c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;
    bool Moved() const { return moved_; }

private:
    std::string path_, aside_;
    bool moved_;
};
#endif

class WindowUnderWine : public ::testing::Test {
protected:
    void SetUp() override { CloseBoxes(); }
    void TearDown() override { CloseBoxes(); }

    ErrorReporter reporter{"importador"};
};

// No file at %APPDATA%\importador\importador.ini: the window's start offers the setup dialog.
// Filled as the operator would for this world, it reaches both servers and saves a file the
// reader accepts whose ACL is the user's, SYSTEM's and the Administrators' only, nothing
// inherited. The file is left beside the world's as importador.ini.setup for the script.
// Windows only (the file is also built on Linux, never run there).
#ifdef _WIN32
TEST_F(WindowUnderWine, TheSetupDialogWritesAPrivateFileTheProgramAccepts) {
    const char* password = std::getenv("MYSQL_PWD");
    ASSERT_TRUE(password) << "MYSQL_PWD must give the world's password";
    const std::string path = Config::DefaultPath();
    const std::string saved = path + ".setup";
    ::DeleteFileW(Wide(saved).c_str());
    {
        const Aside world(path, path + ".world");
        ASSERT_TRUE(world.Moved()) << "the world's configuration must be at " << path;
        std::string answer;
        int opened = 0;
        const Config config = FrontEnds::FirstStart(path, [&](SetupDialog& d) {
            ++opened;
            EXPECT_EQ(d.cDrive, nullptr) << "on Windows the drives are the system's own";
            d.stagingPassword->setText(password);
            d.catalogHost->setText("127.0.0.1");
            d.catalogPassword->setText(password);
            QTimer::singleShot(0, &d, [&] {
                EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
                d.TryConnection();
                EXPECT_TRUE(QTest::qWaitFor([&] { return !d.Trying(); }, 60000));
                answer = d.message->text().toStdString();
                HoldForScreenshot("setup-ready");
                d.Save();
            });
        });
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(answer, "Conectado com sucesso");
        ASSERT_TRUE(config.Problems().empty()) << config.Problems()[0];
        EXPECT_NO_THROW(config.CheckStartup());
        EXPECT_EQ(config.StagingPassword()(), password);

        const FileAcl acl = ReadAcl(path);
        const std::string user = ThisUser();
        EXPECT_EQ(acl.owner, user);
        EXPECT_FALSE(acl.entries.empty());
        for (const std::string& entry : acl.entries)
            EXPECT_TRUE(entry == "allow " + user || entry == "allow S-1-5-18" ||
                        entry == "allow S-1-5-32-544")
                << entry << " (the user is " << user << ")";
        // Wine keeps no ACL set on a file: it reports one made from the file's Unix mode, the
        // user's and SYSTEM's entries, without the protection from the folder's.
        const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
        EXPECT_TRUE(acl.isProtected || wine) << "nothing of the folder's list may come in later";
        std::cout << "setup's file: owner " << acl.owner
                  << (acl.isProtected ? ", protected" : ", not protected") << ":";
        for (const std::string& entry : acl.entries)
            std::cout << " [" << entry << "]";
        std::cout << std::endl;
        ASSERT_TRUE(::MoveFileExW(Wide(path).c_str(), Wide(saved).c_str(), 0));
    }
    EXPECT_TRUE(Config::Load(path).Problems().empty()) << "the world's file is back";
}
#endif

TEST_F(WindowUnderWine, ImportarRunsTheImportOnceRunsAndTheWindowKeepsTurning) {
    const std::vector<std::string> once = OnceLines();
    ASSERT_GT(once.size(), 3u) << "IMPORTADOR_ONCE_LOG must name --once's output";
    const FrontEnds::Window program =
        FrontEnds::StartWindow(Config::Load(Config::DefaultPath()), reporter);
    TForm1* f = program.form.get();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    ASSERT_TRUE(OpenBoxes().empty()) << OpenBoxes()[0]->text().toStdString();

    Heartbeat beat;
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(f->AdvGlowButton1, Qt::LeftButton);
    EXPECT_TRUE(program.runner->Running());
    EXPECT_FALSE(f->AdvGlowButton1->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !program.runner->Running(); }, 300000));
    const auto end = std::chrono::steady_clock::now();
    beat.Stop();
    program.runner->WaitForRun();
    QTest::qWait(50);

    EXPECT_TRUE(OpenBoxes().empty());
    EXPECT_EQ(f->windowTitle(), "Form1");
    EXPECT_TRUE(f->AdvGlowButton1->isEnabled());
    auto log = Lines(f->Memo1);
    ASSERT_EQ(log.front(), "Memo1");
    log.erase(log.begin());
    EXPECT_EQ(log, once);
    EXPECT_EQ(f->Label4->text().toStdString(), ValueOf(once, "Total de Produtos: "));
    EXPECT_EQ(f->Label5->text().toStdString(), ValueOf(once, "Total de Importados: "));
    EXPECT_EQ(f->Label2->text(), "produtos6");
    EXPECT_TRUE(f->Memo2->toPlainText().startsWith("insert into cadprod"));
    // The event loop kept turning: the test's timer fired all along, never held up for long.
    // The world is small, so the run is short under wine: a few beats, none held for half of it.
    ASSERT_GE(beat.Beats(), 3u)
        << "run of " << std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count()
        << " ms";
    EXPECT_LT(beat.LongestGap() * 2, end - start)
        << "the longest gap between beats is a fraction of the run";
    HoldForScreenshot();
}

TEST_F(WindowUnderWine, EsconderHidesTheWindowAndARunStillEndsInItsLog) {
    const FrontEnds::Window program =
        FrontEnds::StartWindow(Config::Load(Config::DefaultPath()), reporter);
    TForm1* f = program.form.get();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    QTest::mouseClick(f->Button2, Qt::LeftButton);
    EXPECT_FALSE(f->isVisible());
    // Hidden, a tick of the schedule still runs the import, and the program goes on.
    program.runner->Tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !program.runner->Running(); }, 300000));
    program.runner->WaitForRun();
    QTest::qWait(50);
    EXPECT_FALSE(f->isVisible());
    EXPECT_FALSE(QCoreApplication::closingDown());
    EXPECT_EQ(Lines(f->Memo1).back().rfind("Total de Importados: ", 0), 0u);
    EXPECT_TRUE(OpenBoxes().empty());
    f->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(f));
}

TEST_F(WindowUnderWine, ConectarAnswersSuccessAndRefusal) {
    const FrontEnds::Window program =
        FrontEnds::StartWindow(Config::Load(Config::DefaultPath()), reporter);
    TForm1* f = program.form.get();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    struct Case {
        const char* host;
        const char* text;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {
        {"127.0.0.1", "Conectado com sucesso", QMessageBox::NoIcon},
        {"localhost", "dbPlimsa: Cannot perform this operation on an open database.",
         QMessageBox::Critical},
    };
    for (const Case& c : cases) {
        CloseBoxes();
        f->edtIp->setText(c.host);
        QTest::mouseClick(f->Button1, Qt::LeftButton);
        ASSERT_TRUE(WaitForBox()) << c.host;
        const auto boxes = OpenBoxes();
        ASSERT_EQ(boxes.size(), 1u) << c.host;
        EXPECT_EQ(boxes[0]->text().toStdString(), c.text);
        EXPECT_EQ(boxes[0]->icon(), c.icon) << c.host;
        EXPECT_EQ(boxes[0]->windowTitle(), "importador");
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // As the program: Esconder hides the only window and the program goes on.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
