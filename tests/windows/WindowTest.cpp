// The program's window as importador.exe opens it, driven in-process against the world whose
// configuration is the user's own (scripts/windows/window-test.sh starts the world and runs this
// under wine): Importar runs an import whose log and counters are what --once wrote on the same
// world, the window keeps turning during it, Esconder hides it while runs go on, and Conectar
// answers as on Linux.
// Environment: IMPORTADOR_ONCE_LOG names --once's output on the same world; with
// IMPORTADOR_SHOT_DIR set, the window waits after the run, with "ready" written there, until a
// file "taken" appears (a screenshot is being made from outside).

#include "Boxes.h"
#include "Heartbeat.h"
#include "app/FrontEnds.h"
#include "config/Config.h"
#include "ui/ErrorReporter.h"
#include "ui/TAdvGlowButton.h"
#include "ui/uPrincipal.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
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

// Lets a screenshot be taken from outside while the window shows the run's end.
void HoldForScreenshot() {
    const char* dir = std::getenv("IMPORTADOR_SHOT_DIR");
    if (!dir)
        return;
    const QString ready = QString::fromLocal8Bit(dir) + "/ready";
    const QString taken = QString::fromLocal8Bit(dir) + "/taken";
    QFile file(ready);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(taken); }, 60000));
}

class WindowUnderWine : public ::testing::Test {
protected:
    void SetUp() override { CloseBoxes(); }
    void TearDown() override { CloseBoxes(); }

    ErrorReporter reporter{"importador"};
};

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
