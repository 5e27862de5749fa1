// The operator window, offscreen: layout, run view, commands, error boxes and the schedule,
// with the import running against real servers.

#include "Boxes.h"
#include "DelayProxy.h"
#include "Heartbeat.h"
#include "SharedWorld.h"
#include "SilentListener.h"
#include "TestApp.h"
#include "app/FrontEnds.h"
#include "engine/RunStopped.h"
#include "platform/db/DatabaseError.h"
#include "runner/ErrorText.h"
#include "runner/ImportRunner.h"
#include "ui/AppTitle.h"
#include "ui/ErrorReporter.h"
#include "ui/TAdvGlowButton.h"
#include "ui/uPrincipal.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>

namespace {

// The program's window with the runner it draws, as a front end hands them over.
struct Window {
    // Declared before `form` because members are destroyed in reverse order: the form is built on
    // a reference to this runner, so it has to go first. Swapping the two fields would leave the
    // form holding a dead reference while it is torn down.
    std::unique_ptr<ImportRunner> runner;
    std::unique_ptr<TForm1> form;

    // Lets a test write `f->Memo1` for the window's controls and `f.runner->...` for the runner
    // behind them.
    TForm1* operator->() const { return form.get(); }
    TForm1* get() const { return form.get(); }
    // Keeps by hand the order the destructor gives, form before runner. Afterwards both pointers
    // are null, so `f->` must not be used again.
    void reset() {
        form.reset();
        runner.reset();
    }
};

// The fixture's `reporter` and world outlive every window made here, because a test's windows are
// locals of its body and are gone before TearDown and before the fixture's own members. The forms
// and the `configure` callbacks refer to both, so a window must not be kept beyond its test.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        w.ResetStaging();
        w.ResetCatalog();
    }
    // Several tests end with boxes still open. Left there, they would be counted by the next test,
    // where checks such as `OpenBoxes().size() == 1` expect to see that test's boxes alone.
    void TearDown() override { CloseBoxes(); }

    // The default interval of 3600000 ms is an hour, so no scheduled run falls due within a test
    // unless it asks for a short interval, as the schedule test does with 150 and 100. `tweak`
    // changes the connections of one test, for instance to another port or a wrong password.
    ImportRunner::Options Options(int intervalMs = 3600000,
                                  std::function<void(Connections&)> tweak = {}) {
        ImportRunner::Options o;
        o.drives = w.drives;
        o.batchRows = 1; // row by row, as these tests were written
        o.intervalMs = intervalMs;
        // `tweak` is captured by value because the callback outlives this call inside the options.
        // It runs after the world's own settings so that it can override them, and the test for
        // emptiness is needed because calling an empty std::function throws.
        o.configure = [this, tweak](Connections& c) {
            w.Configure(c);
            if (tweak)
                tweak(c);
        };
        return o;
    }
    Window Make(int intervalMs = 3600000, int maxLines = 100000,
                std::function<void(Connections&)> tweak = {}) {
        return Make(Options(intervalMs, std::move(tweak)), maxLines);
    }
    // The runner is made first since the form takes a reference to it. Returning the Window by
    // value is fine: the runner lives on the heap, so moving the pointer does not change the
    // address the form holds.
    Window Make(ImportRunner::Options options, int maxLines = 100000) {
        Window f;
        f.runner = std::make_unique<ImportRunner>(std::move(options));
        TForm1Options o;
        o.maxLogLines = maxLines;
        f.form = std::make_unique<TForm1>(*f.runner, reporter, o);
        return f;
    }
    // Turns the event loop until a box is open; false after 20 s without one.
    static bool WaitForBox() {
        // Waiting through qWait instead of sleeping is what lets a box appear at all, since events
        // are handled on this thread. The list is read again after the loop, so a box that opens
        // in the last pass still counts.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (OpenBoxes().empty() && std::chrono::steady_clock::now() < until)
            QTest::qWait(10);
        return !OpenBoxes().empty();
    }
    // Counts lines, not paragraphs: toPlainText turns both paragraph ends and line separators
    // inside a paragraph into '\n'. Empty parts are kept, so an empty memo gives one empty string,
    // not an empty vector.
    static std::vector<std::string> Lines(QPlainTextEdit* memo) {
        std::vector<std::string> out;
        for (const QString& s : memo->toPlainText().split('\n'))
            out.push_back(s.toStdString());
        return out;
    }

    // One world is shared by the tests, so what a test stages or imports would still be there for
    // the next one; hence the two resets in SetUp.
    TestWorld& w = SharedWorld();
    ErrorReporter reporter{"importador"};
};

// Activation is asserted, not just expected, because QApplication::focusWidget() is null while no
// window of the program is active, and the Tab walk further down sends its keys to whatever that
// returns.
TEST_F(WindowTest, LayoutTabOrderAndFocus) {
    auto f = Make();
    f->show();
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
    EXPECT_EQ(f->windowTitle(), "Form1");
    EXPECT_EQ(f->size(), QSize(564, 369));
    EXPECT_EQ(f->font().pixelSize(), 11);

    struct Row {
        QWidget* w;
        QRect geometry;
        QString text;
    };
    const Row rows[] = {
        {f->AdvGlowButton1, {16, 24, 100, 41}, "Importar "},
        {f->edtIp, {8, 88, 121, 21}, ""},
        {f->Button1, {135, 86, 75, 25}, "Conectar"},
        {f->Button2, {481, 103, 75, 25}, "Esconder"},
        {f->Memo2, {371, 8, 185, 89}, "Memo2"},
        {f->Memo1, {0, 191, 564, 178}, "Memo1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.w->objectName().toStdString());
        EXPECT_EQ(r.w->geometry(), r.geometry);
        // Stays empty for a widget that is none of the three kinds, so a row added for another
        // kind of control needs its own cast here or its text is compared with "".
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(r.w))
            text = b->text();
        else if (auto* e = qobject_cast<QLineEdit*>(r.w))
            text = e->text();
        else if (auto* m = qobject_cast<QPlainTextEdit*>(r.w))
            text = m->toPlainText();
        EXPECT_EQ(text, r.text);
    }
    const std::tuple<QLabel*, QPoint, const char*> labels[] = {
        {f->Label1, {8, 168}, "Tabela:"},
        {f->Label2, {50, 168}, "Label2"},
        {f->Label3, {168, 168}, "Total de Produtos:"},
        {f->Label4, {296, 168}, "Label4"},
        {f->Label6, {360, 168}, "Total Importados:"},
        {f->Label5, {488, 168}, "Label5"},
    };
    for (const auto& [label, pos, text] : labels) {
        EXPECT_EQ(label->pos(), pos) << text;
        EXPECT_EQ(label->text(), text);
    }
    EXPECT_EQ(f->AdvGlowButton1->accessibleName(), "Importar ");

    // Memo2 wraps words with no scroll bars; Memo1 wraps and always has its vertical bar.
    EXPECT_EQ(f->Memo2->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(f->Memo2->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(f->Memo2->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(f->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(f->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_FALSE(f->Memo1->isReadOnly());
    EXPECT_FALSE(f->Memo2->isReadOnly());

    // Focus starts in Memo1; Tab walks Memo1, Memo2, edtIp, Button1, Button2 and back.
    EXPECT_EQ(QApplication::focusWidget(), f->Memo1);
    // Each key goes to the widget that has the focus at that moment, so the walk follows the real
    // chain; the fifth press must land on Memo1 again, with AdvGlowButton1 nowhere in the ring. It
    // also shows that the memos pass Tab on, which a QPlainTextEdit by default would insert as
    // text.
    std::vector<QString> order;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(order, (std::vector<QString>{"Memo2", "edtIp", "Button1", "Button2", "Memo1"}));
    QTest::mouseClick(f->AdvGlowButton1, Qt::LeftButton, {}, QPoint(-100, -100));
    EXPECT_EQ(f->AdvGlowButton1->focusPolicy(), Qt::NoFocus);

    // Memo1 stays on the bottom edge and spans the width.
    f->resize(800, 500);
    // Lets the resize reach the controls before they are measured. Memo1 keeps its height of 178,
    // so its top moves to 500 - 178 = 322 and its width becomes 800, while Button2 stays where it
    // was.
    QApplication::processEvents();
    EXPECT_EQ(f->Memo1->geometry(), QRect(0, 322, 800, 178));
    EXPECT_EQ(f->Button2->geometry(), QRect(481, 103, 75, 25));
}

TEST_F(WindowTest, GlowButtonPaintsTheWindowsColoursOfItsState) {
    // The red part is in the lowest byte and blue in the third: 16111818 is 0xF5D8CA, which reads
    // as red CA, green D8, blue F5. QColor takes red first, so the bytes have to be turned round.
    EXPECT_EQ(TAdvGlowButton::FromTColor(16111818), QColor(0xCA, 0xD8, 0xF5));
    EXPECT_EQ(TAdvGlowButton::FromTColor(0x000000FF), QColor(255, 0, 0));
    TAdvGlowButton b;
    b.resize(100, 41);
    EXPECT_EQ(b.Current().from, 16643823u);
    b.setDown(true);
    EXPECT_EQ(b.Current().from, 16111818u);
    EXPECT_EQ(b.Current().mirrorTo, 16768988u);
    // Released before it is disabled, so that the disabled colours are checked on their own and
    // not for a button that is also down.
    b.setDown(false);
    b.setEnabled(false);
    EXPECT_EQ(b.Current().mirrorFrom, 11974326u);
    // The painted top-left area carries the state's first colour.
    const QImage img = b.grab().toImage();
    // Compares red alone, near the top edge and halfway across. The button is still disabled here,
    // and 15921906 is 0xF2F2F2, so the expected value is 242.
    EXPECT_EQ(QColor(img.pixel(50, 3)).red(), TAdvGlowButton::FromTColor(15921906).red());
}

TEST_F(WindowTest, RunViewReachesTheControlsAndTheLogIsCapped) {
    // The cap of 50 lines includes the text "Memo1" that the memo starts with, which is why that
    // word is the first line until newer ones push it out.
    auto f = Make(3600000, 50);
    f->LogLine("");
    f->LogLine("um");
    f->LogLine("dois");
    f->CurrentTable("produtos3");
    f->TotalCount(12);
    // Larger than a 32-bit integer can hold, so a counter narrowed anywhere on its way to the
    // label would show a different number.
    f->InsertedCount(5000000000LL);
    f->PendingStatement("insert ...");
    // The calls above hand values to the form; this draws them into the controls at once, so the
    // checks need not wait for the event loop.
    f->FlushView();
    EXPECT_EQ(Lines(f->Memo1), (std::vector<std::string>{"Memo1", "", "um", "dois"}));
    EXPECT_EQ(f->Label2->text(), "produtos3");
    EXPECT_EQ(f->Label4->text(), "12");
    EXPECT_EQ(f->Label5->text(), "5000000000");
    EXPECT_EQ(f->Memo2->toPlainText(), "insert ...");
    EXPECT_GE(f->Label5->width(), f->Label5->sizeHint().width()) << "labels size to their text";

    // 200 lines against a cap of 50 leave 150 to 199. The 20 lines that follow push out as many
    // from the top, so the log then runs from "linha 170" to "mais 19".
    for (int i = 0; i < 200; ++i)
        f->LogLine("linha " + std::to_string(i));
    f->FlushView();
    EXPECT_EQ(Lines(f->Memo1).size(), 50u);
    EXPECT_EQ(Lines(f->Memo1).front(), "linha 150");
    EXPECT_EQ(Lines(f->Memo1).back(), "linha 199");
    for (int i = 0; i < 20; ++i)
        f->LogLine("mais " + std::to_string(i));
    f->FlushView();
    EXPECT_EQ(Lines(f->Memo1).size(), 50u);
    EXPECT_EQ(Lines(f->Memo1).front(), "linha 170");
    EXPECT_EQ(Lines(f->Memo1).back(), "mais 19");
    // The log follows its end as new lines come, unless the operator scrolled up.
    f->show();
    // The flush has to look at the bar before it adds text: at the maximum it moves on to the new
    // end, anywhere else it leaves the value alone. Both sides are tried, first with the bar at 0
    // and then back at the end.
    QScrollBar* bar = f->Memo1->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(0);
    f->LogLine("outra");
    f->FlushView();
    EXPECT_EQ(bar->value(), 0);
    bar->setValue(bar->maximum());
    f->LogLine("mais uma");
    f->FlushView();
    EXPECT_EQ(bar->value(), bar->maximum());
    // Without this the comparisons of value and maximum could pass as 0 == 0 in a log too short to
    // scroll.
    EXPECT_GT(bar->maximum(), 0);

    // Lines still waiting for the screen are capped too: a long run keeps memory bounded.
    auto small = Make(3600000, 10);
    // No flush happens in this loop, so it is the waiting buffer that must drop old lines. If
    // trimming were left to the flush, the buffer would hold 300000 lines by then.
    for (int i = 0; i < 300000; ++i)
        small->LogLine("Produto Arroz Tipo 1 Camil 500g TENTANDO " + std::to_string(i));
    EXPECT_LT(small->LogBufferCapacity(), 4096u);
    small->FlushView();
    EXPECT_EQ(Lines(small->Memo1).size(), 10u);
    EXPECT_EQ(Lines(small->Memo1).back(), "Produto Arroz Tipo 1 Camil 500g TENTANDO 299999");
    // A line holding a line break counts as two.
    small->LogLine("a\nb");
    small->FlushView();
    EXPECT_EQ(Lines(small->Memo1).size(), 10u);
}

// The log holds its lines several to a paragraph: whatever breaks a product's name holds, and
// whatever the operator typed in between, it shows every line in order and keeps to its cap.
TEST_F(WindowTest, TheLogShowsEveryLineInOrderWithinItsCap) {
    struct Case {
        const char* what;
        int cap;
        std::vector<std::vector<std::string>> flushes; // lines logged before each flush
        std::vector<std::string> shown;                // the log's lines at the end
    };
    // `to` is not included: ("b", 11, 21) gives the ten lines b11 to b20.
    auto numbered = [](const char* prefix, int from, int to) {
        std::vector<std::string> v;
        for (int i = from; i < to; ++i)
            v.push_back(prefix + std::to_string(i));
        return v;
    };
    // The expected lines follow from the cap. In the first case "Memo1" and 25 lines make 26,
    // under 30, so nothing is dropped. In the second, 21 lines against 10 leave b11 to b20. In the
    // third, x goes although it was logged in one call with y and z. In the fourth, four calls
    // make exactly eight lines, "\r\n" counting as one break.
    const std::vector<Case> cases = {
        {"flushes that end mid-paragraph",
         30,
         {numbered("a", 0, 7), numbered("a", 7, 16), numbered("a", 16, 25)},
         [&] {
             auto v = std::vector<std::string>{"Memo1"};
             auto a = numbered("a", 0, 25);
             v.insert(v.end(), a.begin(), a.end());
             return v;
         }()},
        {"the cap cuts into a paragraph",
         10,
         {numbered("b", 0, 13), numbered("b", 13, 21)},
         numbered("b", 11, 21)},
        {"a flush of more lines than the cap", 3, {{"x\ny\nz", "w"}}, {"y", "z", "w"}},
        {"breaks inside a name are lines of their own",
         8,
         {{"a\r\nb", "c\rd", "e\u2028f", "g\u2029h"}},
         {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"empty lines", 4, {{"", "", "p", ""}}, {"", "", "p", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = Make(3600000, c.cap);
        for (const auto& flush : c.flushes) {
            for (const std::string& line : flush)
                f->LogLine(line);
            f->FlushView();
        }
        EXPECT_EQ(Lines(f->Memo1), c.shown);
    }

    // The operator types into the log, a line break among them; the cap still counts lines.
    auto f = Make(3600000, 10);
    for (const std::string& line : numbered("c", 0, 12))
        f->LogLine(line);
    f->FlushView();
    // The edit goes straight into the document, past the form's own methods. The log holds c2 to
    // c11, and typing inside "c2" makes it "ctyped" and "more2", 11 lines in all; nothing is
    // trimmed until the next flush. Five more lines make 16, so the top six go and c7 comes first.
    // A form that counted only the lines it had logged itself would keep too many.
    QTextCursor typing(f->Memo1->document());
    typing.setPosition(1); // inside the first line
    typing.insertText("typed\nmore");
    EXPECT_EQ(Lines(f->Memo1).size(), 11u);
    for (const std::string& line : numbered("d", 0, 5))
        f->LogLine(line);
    f->FlushView();
    auto last = numbered("c", 7, 12);
    for (const std::string& line : numbered("d", 0, 5))
        last.push_back(line);
    EXPECT_EQ(Lines(f->Memo1), last);
}

TEST_F(WindowTest, Memo2WrapsAWordWiderThanItself) {
    auto f = Make();
    f->show();
    const std::string word(200, 'x');
    f->PendingStatement("insert into cadprod values ('" + word + "')");
    f->FlushView();
    QTextDocument* doc = f->Memo2->document();
    // The memo has no scroll bars, so a word that was not broken would run out of sight on the
    // right. The one pixel allows for rounding in the layout.
    EXPECT_LE(doc->size().width(), f->Memo2->viewport()->width() + 1);
    EXPECT_GT(doc->lineCount(), 3) << "the long word spans several lines";
}

TEST_F(WindowTest, ImportarRunsAnImportIntoTheCatalogue) {
    std::vector<std::vector<SourceProduct>> sources;
    // Seven sources of 6 products give the total of 42 checked below. The number imported is read
    // from the catalogue instead, so the log and Label5 are held to the rows that are really
    // there.
    for (int n = 0; n < 7; ++n)
        sources.push_back(SampleProducts(n, 6));
    w.MakeSources(sources);
    auto f = Make();
    f->show();
    QTest::mouseClick(f->AdvGlowButton1, Qt::LeftButton);
    // The checks read the controls right after this without turning the event loop, so the wait
    // has to return with the end of the run already drawn and the button enabled again.
    f.runner->WaitForRun();
    EXPECT_TRUE(OpenBoxes().empty());
    EXPECT_EQ(f->windowTitle(), "Form1");
    EXPECT_TRUE(f->AdvGlowButton1->isEnabled());
    const std::string count = w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod");
    const auto log = Lines(f->Memo1);
    EXPECT_EQ(log[1], "Copiando Arquivos 000");
    EXPECT_EQ(log.back(), "Total de Importados: " + count);
    EXPECT_EQ(log[log.size() - 2], "Total de Produtos: 42");
    EXPECT_EQ(f->Label4->text().toStdString(), "42");
    EXPECT_EQ(f->Label5->text().toStdString(), count);
    EXPECT_EQ(f->Label2->text(), "produtos6");
    EXPECT_TRUE(f->Memo2->toPlainText().startsWith("insert into cadprod"));
}

TEST_F(WindowTest, ConectarReportsSuccessRefusalAndFailure) {
    auto f = Make();
    f->show();
    // The answer comes once the connect's thread is done.
    auto answer = [&]() -> QMessageBox* {
        EXPECT_TRUE(WaitForBox());
        const auto boxes = OpenBoxes();
        EXPECT_EQ(boxes.size(), 1u);
        return boxes.empty() ? nullptr : boxes[0];
    };
    // Boxes from an earlier click are closed first, so the one that `answer` finds belongs to this
    // click.
    auto click = [&](const QString& host, TForm1* form = nullptr) -> QMessageBox* {
        form = form ? form : f.get();
        CloseBoxes();
        form->edtIp->setText(host);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        return answer();
    };
    // Twice, because the second click meets a connection already open to the same host, and that
    // must count as success too.
    for (int i = 0; i < 2; ++i) {
        QMessageBox* ok = click("127.0.0.1");
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->text(), "Conectado com sucesso");
        EXPECT_EQ(ok->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(ok->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(ok->windowTitle(), "importador");
        EXPECT_TRUE(ok->isModal());
    }
    QMessageBox* refused = click("localhost");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text(), "dbPlimsa: Cannot perform this operation on an open database.");
    EXPECT_EQ(refused->icon(), QMessageBox::Critical);
    EXPECT_EQ(f.runner->Components().dbPlimsa.Host(), "127.0.0.1");

    // What is not a host list is refused in the error box, never handed to the client library
    // (which took an empty entry, "," or "a;b" for this machine); "[::1]" is a host.
    auto g = Make();
    const std::pair<QString, QString> typed[] = {
        {"", "dbPlimsa: no host is given."},
        {",", "dbPlimsa: an entry of the comma-separated list ',' is empty."},
        {"127.0.0.1;x", "dbPlimsa: '127.0.0.1;x' is not a host name, an IPv4 address or an IPv6 "
                        "address (several hosts are separated by commas)"},
        {"127.0.0.1:3306", "dbPlimsa: '127.0.0.1:3306' gives a port: write the host alone, every "
                           "host is reached on the catalogue's port 3306."},
    };
    for (const auto& [host, error] : typed) {
        QMessageBox* bad = click(host, g.get());
        ASSERT_TRUE(bad) << host.toStdString();
        EXPECT_EQ(bad->text().toStdString(), error.toStdString());
        EXPECT_EQ(bad->icon(), QMessageBox::Critical);
        EXPECT_FALSE(g.runner->Components().dbPlimsa.Connected());
    }

    // A failed connect shows only the error box.
    auto h = Make(3600000, 100000, [](Connections& c) { c.dbPlimsa.Port = 1; });
    QMessageBox* failed = click("127.0.0.1", h.get());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->icon(), QMessageBox::Critical);
    EXPECT_TRUE(failed->text().startsWith("Can't connect")) << failed->text().toStdString();
    EXPECT_FALSE(h.runner->Components().dbPlimsa.Connected());
}

TEST_F(WindowTest, ConectarToAHostThatNeverAnswersLeavesTheWindowTurning) {
    SilentListener silent; // the connect waits out its timeout
    // `silent` is captured by reference, so it has to be declared before the window and live
    // longer than its runner.
    auto f = Make(3600000, 100000, [&](Connections& c) {
        c.dbPlimsa.Port = silent.Port();
        c.dbPlimsa.ConnectionTimeout = 3; // the program's 30 s, shortened for the test
    });
    f->show();
    Heartbeat beat;

    f->edtIp->setText("127.0.0.1");
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(f->Button1, Qt::LeftButton);
    // Checked straight after the click, before the event loop turns again: the connect must
    // already be under way on its own thread and both buttons locked. A click that waited for the
    // answer would come back with Connecting() false.
    EXPECT_TRUE(f.runner->Connecting());
    EXPECT_FALSE(f->Button1->isEnabled());
    EXPECT_FALSE(f->AdvGlowButton1->isEnabled());
    EXPECT_FALSE(f.runner->Start()) << "no run while the connect has the catalogue";
    f.runner->Tick(); // a scheduled run falling due meanwhile is skipped
    EXPECT_FALSE(f.runner->Running());
    EXPECT_TRUE(WaitForBox());
    const auto end = std::chrono::steady_clock::now();
    beat.Stop();
    silent.Close();

    // Neither the refused Start nor the skipped Tick may be counted as a run or be made up for
    // once the connect is over.
    EXPECT_EQ(f.runner->Status().runsEnded, 0u);
    EXPECT_FALSE(f.runner->Connecting());
    EXPECT_TRUE(f->Button1->isEnabled());
    EXPECT_TRUE(f->AdvGlowButton1->isEnabled());
    ASSERT_EQ(OpenBoxes().size(), 1u);
    EXPECT_EQ(OpenBoxes()[0]->icon(), QMessageBox::Critical);
    // A gap measured over a handful of beats would prove little, so a minimum is asserted first.
    // With a wait of about 3 s the longest gap must stay under about 0.75 s; a connect that held
    // up this thread would make one gap as long as the wait.
    ASSERT_GT(beat.Beats(), 10u);
    EXPECT_LT(beat.LongestGap() * 4, end - start)
        << "the longest gap between beats is a fraction of the wait";
}

TEST_F(WindowTest, ErrorBoxTextAndTitle) {
    // A full stop is added after a letter or a slash. Texts that end in a point, comma, hyphen,
    // bracket, exclamation mark, space or quote stay as they are, and an empty text stays empty.
    // Only the end counts, so the line break inside the last text is kept.
    const std::pair<const char*, const char*> texts[] = {
        {"Falhou", "Falhou."},
        {"Acabou.", "Acabou."},
        {"a,", "a,"},
        {"a-", "a-"},
        {"(x)", "(x)"},
        {"Pare!", "Pare!"},
        {"fim ", "fim "},
        {"'x'", "'x'"},
        {"\"x\"", "\"x\""},
        {"", ""},
        {"a/", "a/."},
        {"Não", "Não."},
        {"MySQL Error Code: (1146)\r\nTable 'karvon.x' doesn't exist",
         "MySQL Error Code: (1146)\r\nTable 'karvon.x' doesn't exist."},
    };
    for (const auto& [in, out] : texts)
        EXPECT_EQ(ErrorText::ForOperator(in), out) << in;

    // The folder goes first, with either kind of slash, and then everything from the first dot on:
    // "./Imp.Dor.x" becomes "Imp.Dor.x" and then "Imp". The first letter keeps its case and the
    // others become small, as "aB" to "ab" shows.
    const std::pair<const char*, const char*> titles[] = {
        {"/usr/bin/importador", "importador"},
        {"C:\\Prog\\IMPORTADOR.EXE", "Importador"},
        {"./Imp.Dor.x", "Imp"},
        {"aB", "ab"}};
    for (const auto& [in, out] : titles)
        EXPECT_EQ(AppTitle(in), out) << in;

    // An int is not a std::exception, so it has no message to show and gets the fixed text. Guard
    // must let nothing escape, and it returns while its box is still open, which is how the next
    // line can count it.
    reporter.Guard([] { throw 42; });
    ASSERT_EQ(OpenBoxes().size(), 1u);
    EXPECT_EQ(OpenBoxes()[0]->text(), "Unknown error.");
    CloseBoxes();
    reporter.Guard([] { throw DatabaseError("Sem rede"); });
    ASSERT_EQ(OpenBoxes().size(), 1u);
    EXPECT_EQ(OpenBoxes()[0]->text(), "Sem rede.");
    EXPECT_EQ(OpenBoxes()[0]->windowTitle(), "importador");
    EXPECT_EQ(OpenBoxes()[0]->icon(), QMessageBox::Critical);
    EXPECT_EQ(OpenBoxes()[0]->standardButtons(), QMessageBox::Ok);
}

TEST_F(WindowTest, ScheduleKeepsRunningWhileHiddenAndWhileBoxesStayOpen) {
    // One run reads 7 x 2 = 14 products. The wait for a total of 28 therefore needs at least two
    // runs, and no one clicks Importar in this test.
    std::vector<std::vector<SourceProduct>> sources;
    for (int n = 0; n < 7; ++n)
        sources.push_back(SampleProducts(n, 2));
    w.MakeSources(sources);
    auto f = Make(150);
    f->show();
    QTest::mouseClick(f->Button2, Qt::LeftButton);
    EXPECT_FALSE(f->isVisible());
    // Hidden, the ticks still click Importar.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.runner->TotalCount() >= 28; }, 20000));
    EXPECT_TRUE(OpenBoxes().empty());
    // A hidden window draws a run's log when the run ends.
    f.runner->Schedule()->stop();
    f.runner->WaitForRun();
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(Lines(f->Memo1).back().rfind("Total de Importados: ", 0), 0u);
    EXPECT_EQ(f->Label4->text().toLong(), f.runner->TotalCount());
    // From here on only the second window may touch the shared servers or open boxes, so the boxes
    // counted below are all its own.
    f.reset();

    // Every run fails at the staging connection; each failure gets its own box, and the boxes
    // left open do not stop the schedule.
    auto g = Make(100, 100000, [](Connections& c) {
        c.dbKarvon.SetPasswordSource([] { return std::string("errada"); });
    });
    ASSERT_EQ(OpenBoxes().size(), 1u) << "the start-up failure is shown before the window";
    EXPECT_FALSE(g->isVisible());
    g->show();
    // Six boxes are the one from start-up and five more from scheduled runs. None is closed
    // meanwhile, so a schedule that waited for an answer would stay at the first.
    EXPECT_TRUE(QTest::qWaitFor([] { return OpenBoxes().size() >= 6; }, 20000));
    for (QMessageBox* b : OpenBoxes())
        EXPECT_TRUE(b->text().startsWith("MySQL Error Code: (1045)\r\nAccess denied"))
            << b->text().toStdString();
}

// A run slow enough to watch: every catalogue statement waits a round trip in the proxy.
class SlowRunTest : public WindowTest {
protected:
    // The base SetUp comes first because it resets the staging that the sources are then put into.
    // Seven sources of 30 make the 210 products of a full run, and 8 ms on each catalogue
    // statement stretches that run enough to act during it.
    void SetUp() override {
        WindowTest::SetUp();
        std::vector<std::vector<SourceProduct>> sources;
        for (int n = 0; n < 7; ++n)
            sources.push_back(SampleProducts(n, 30));
        w.MakeSources(sources);
        proxy = std::make_unique<DelayProxy>(w.catalog->Port(), std::chrono::milliseconds(8));
    }
    // Only the catalogue connection goes through the proxy; the staging connection keeps its own
    // port and is not slowed.
    Window MakeSlow() {
        return Make(Options(3600000, [this](Connections& c) { c.dbPlimsa.Port = proxy->Port(); }));
    }
    // Lines of the log whose text starts with `prefix`.
    static long Count(const std::vector<std::string>& log, const std::string& prefix) {
        return std::count_if(log.begin(), log.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    long Catalogued() {
        return std::stol(w.catalog->Scalar("SELECT COUNT(*) FROM plimsa.cadprod"));
    }

    // A fixture member so that it outlives the window made in the test body, whose runner is
    // connected through it.
    std::unique_ptr<DelayProxy> proxy;
};

TEST_F(SlowRunTest, TheWindowFollowsTheRunAndClicksDuringItStartNothing) {
    auto f = MakeSlow();
    f->show();
    // A timer of the test's own: it keeps firing while the run goes on.
    Heartbeat beat;

    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(f->AdvGlowButton1, Qt::LeftButton);
    ASSERT_TRUE(f.runner->Running()) << "the click returns while the run goes on";
    EXPECT_FALSE(f->AdvGlowButton1->isEnabled());
    EXPECT_EQ(f->AdvGlowButton1->accessibleDescription(),
              QString::fromUtf8("Importação em andamento"));
    EXPECT_TRUE(f->windowTitle().startsWith("Form1 - "));

    // The log, the counters and the title follow the run as it goes.
    std::vector<int> logSizes;
    std::vector<long> totals;
    // Every title the window takes, however briefly: a source's title stays up only while it
    // is staged.
    std::set<QString> titles{f->windowTitle()};
    // The window is declared before `titles` and so dies after it. Were the connection not tied to
    // this object, a title change while the window closes would write into a set that no longer
    // exists.
    const QObject watch; // gone before `titles`
    QObject::connect(f.get(), &QWidget::windowTitleChanged, &watch,
                     [&titles](const QString& t) { titles.insert(t); });
    bool clicked = false;
    while (f.runner->Running()) {
        QTest::qWait(50);
        logSizes.push_back(f->Memo1->document()->blockCount());
        // Until the first count arrives the label still shows its own name, which toLong would
        // turn into a false 0.
        if (f->Label4->text() != "Label4")
            totals.push_back(f->Label4->text().toLong());
        if (!clicked && totals.size() > 3) {
            clicked = true;
            // Importar, by mouse and from code, and a scheduled tick: none starts a run now.
            QTest::mouseClick(f->AdvGlowButton1, Qt::LeftButton);
            // Qt drops a mouse click on a disabled button, so the handler is also called directly:
            // it has to refuse by itself while a run goes on.
            f->AdvGlowButton1Click();
            f.runner->Tick();
            // Conectar says why it cannot change the host now, and leaves it as it was.
            f->edtIp->setText("localhost");
            QTest::mouseClick(f->Button1, Qt::LeftButton);
            ASSERT_EQ(OpenBoxes().size(), 1u);
            EXPECT_EQ(OpenBoxes()[0]->text(),
                      QString::fromUtf8("Importação em andamento. Conectar de novo quando ela "
                                        "terminar."));
            CloseBoxes();
        }
    }
    const auto end = std::chrono::steady_clock::now();
    beat.Stop();
    // If the run had ended too early, the checks that nothing was started would pass without
    // having tried anything.
    ASSERT_TRUE(clicked) << "the run ended before the clicks could be tried";

    EXPECT_GT(std::set<int>(logSizes.begin(), logSizes.end()).size(), 5u) << "the log grew";
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
    EXPECT_GT(std::set<long>(totals.begin(), totals.end()).size(), 3u) << "the total grew";
    EXPECT_TRUE(std::any_of(titles.begin(), titles.end(), [](const QString& t) {
        return QRegularExpression("^Form1 - produtos[0-6]: [0-9]+ de 30$").match(t).hasMatch();
    })) << "the title shows the table and its rows done of rows staged";
    // Each count is 0 or 1, because a set holds a title once. One of the three is enough: they can
    // be replaced so fast that the window does not take every one of them.
    EXPECT_TRUE(titles.count("Form1 - Copiando Arquivos 000 (1 de 7)") +
                    titles.count("Form1 - Copiando Arquivos 006 (7 de 7)") +
                    titles.count(QString::fromUtf8("Form1 - Importação em andamento")) >
                0);

    // The event loop kept turning: the test's timer fired all along, never held up for long.
    ASSERT_GT(beat.Beats(), 10u);
    EXPECT_LT(beat.LongestGap() * 4, end - start)
        << "the longest gap between ticks is a fraction of the run";

    // One run, complete, and nothing queued behind it.
    QTest::qWait(300);
    EXPECT_FALSE(f.runner->Running());
    EXPECT_EQ(f.runner->Status().runsEnded, 1);
    EXPECT_TRUE(f.runner->Status().LastCompleted());
    const auto log = Lines(f->Memo1);
    EXPECT_EQ(Count(log, "Total de Produtos: "), 1);
    EXPECT_EQ(log.back(), "Total de Importados: " + std::to_string(Catalogued()));
    EXPECT_EQ(f->Label4->text(), "210");
    EXPECT_EQ(f->windowTitle(), "Form1");
    EXPECT_TRUE(f->AdvGlowButton1->isEnabled());
    EXPECT_TRUE(f->AdvGlowButton1->accessibleDescription().isEmpty());
    EXPECT_EQ(f.runner->Components().dbPlimsa.Host(), "127.0.0.1");
    EXPECT_TRUE(OpenBoxes().empty());
}

TEST_F(SlowRunTest, ClosingDuringARunAsksAndStopsItCleanly) {
    auto f = MakeSlow();
    f->show();
    QTest::mouseClick(f->AdvGlowButton1, Qt::LeftButton);
    // Waits for the first count on the screen, so that the run is stopped among its rows and not
    // before it has read any.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f->Label4->text() != "Label4"; }, 60000));

    // Picks the box by its icon, so an error box open at the same time is not taken for the
    // question. The cast gives both returns the same type.
    auto question = [] {
        for (QMessageBox* b : OpenBoxes())
            if (b->icon() == QMessageBox::Question)
                return b;
        return static_cast<QMessageBox*>(nullptr);
    };
    // Answering No leaves the run and the window as they were.
    f->close();
    QMessageBox* ask = question();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->windowTitle(), "importador");
    EXPECT_EQ(ask->text(), QString::fromUtf8("Uma importação está em andamento. Parar a "
                                             "importação e fechar o programa?"));
    // No is the default, so pressing Enter by habit does not stop the import.
    EXPECT_EQ(ask->defaultButton(), ask->button(QMessageBox::No));
    QTest::mouseClick(ask->button(QMessageBox::No), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(f.runner->Running());

    // Yes stops the run before its next row; then the window closes.
    f->close();
    f->close(); // asked once, however often the operator tries
    ASSERT_EQ(OpenBoxes().size(), 1u);
    ask = question();
    ASSERT_TRUE(ask);
    QTest::mouseClick(ask->button(QMessageBox::Yes), Qt::LeftButton);
    // Both are awaited because the run ends on its own thread and the window closes after that.
    // Either one alone could be true too early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.runner->Running() && !f->isVisible(); }, 60000));
    QApplication::processEvents();

    const RunStatus& status = f.runner->Status();
    EXPECT_TRUE(status.LastFailedWith<RunStopped>());
    // Asserted because the next line dereferences it.
    ASSERT_TRUE(status.lastError);
    EXPECT_EQ(*status.lastError, "The import was stopped before it was complete.");
    EXPECT_TRUE(OpenBoxes().empty()) << "the program is ending: no box";
    EXPECT_FALSE(f.runner->Components().dbPlimsa.Connected());
    EXPECT_FALSE(f.runner->Components().dbKarvon.Connected());
    // No half row: every product inserted was logged, and the last row's report is whole.
    const auto log = Lines(f->Memo1);
    EXPECT_EQ(Count(log, "Total de"), 0);
    long cadastrado = 0;
    // " Cadastrado" is 11 characters long. The length test comes first so that the subtraction
    // cannot wrap round on a short line, and it also asks for some text in front of the word.
    for (const std::string& l : log)
        cadastrado += l.size() > 11 && l.compare(l.size() - 11, 11, " Cadastrado") == 0;
    EXPECT_EQ(cadastrado, Catalogued());
    EXPECT_EQ(f->Label5->text().toLong(), Catalogued());
    // A last line with TENTANDO would be a row begun and left without its outcome. The total below
    // 210 then shows that the run was really cut short.
    EXPECT_EQ(log.back().find(" TENTANDO"), std::string::npos) << log.back();
    EXPECT_LT(f->Label4->text().toLong(), 210);
    // Stopped for good: a tick starts nothing.
    f.runner->Tick();
    EXPECT_FALSE(f.runner->Running());
}

TEST_F(WindowTest, ACompletedRunLogsWhatOnceWrites) {
    w.MakeSources(SampleSources(8));
    const std::string path = w.root + "/once.out";
    FrontEnds::Output output;
    // Output and errors share one stream, so their lines stand in the file in the order they were
    // written. It is closed before it is read, because buffered text may not have reached the file
    // until then.
    output.out = std::fopen(path.c_str(), "w");
    output.err = output.out;
    ASSERT_EQ(FrontEnds::Once(Options(), output), FrontEnds::kCompleted);
    std::fclose(output.out);
    std::vector<std::string> once;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            once.push_back(line);
    }

    // The window on the same world, from the same start.
    w.ResetStaging();
    w.ResetCatalog();
    auto f = Make();
    f->show();
    QTest::mouseClick(f->AdvGlowButton1, Qt::LeftButton);
    f.runner->WaitForRun();
    auto log = Lines(f->Memo1);
    // The memo's own first line is no part of the run, so it is checked and then removed before
    // the two logs are compared line by line.
    ASSERT_EQ(log.front(), "Memo1");
    log.erase(log.begin());
    EXPECT_EQ(log.size(), once.size());
    EXPECT_EQ(log, once);
    EXPECT_TRUE(OpenBoxes().empty());
}

TEST_F(WindowTest, ClosingTheWindowEndsTheProgram) {
    auto f = Make();
    f->show();
    // Posted with no delay so that it fires once exec() is running; a close before that would
    // leave no loop to end. Qt leaves exec() with 0 when the last window closes, and the 5 s timer
    // turns a program that stays open into a result of 42 instead of a test that hangs.
    QTimer::singleShot(0, f.get(), [&] { f->close(); });
    QTimer::singleShot(5000, [] { QApplication::exit(42); });
    EXPECT_EQ(QApplication::exec(), 0);
}

} // namespace
