#include "ui/uPrincipal.h"

#include "engine/FixedValues.h"
#include "runner/ImportRunner.h"
#include "ui/ErrorReporter.h"
#include "ui/LogDocument.h"
#include "ui/TAdvGlowButton.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

QLabel* makeLabel(QWidget* parent, const char* text, int left, int top) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->move(left, top);
    l->adjustSize();
    return l;
}

const char* const kTitle = "Form1";

// What the window says while a run goes on; screen readers read the title and Importar's
// description.
const char* const kRunning = "Importa\u00e7\u00e3o em andamento";

} // namespace

TForm1::TForm1(ImportRunner& runner, ErrorReporter& reporter, TForm1Options options,
               QWidget* parent)
    : QWidget(parent), runner_(runner), reporter_(reporter), options_(options) {
    setObjectName("Form1");
    setWindowTitle(kTitle);
    resize(564, 369);
    QFont font("Tahoma");
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setPlainText("Memo1");
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setTabChangesFocus(true);
    // The log keeps no undo history: over weeks it would hold every line ever written.
    Memo1->setUndoRedoEnabled(false);
    log_ = new LogDocument(*Memo1->document()); // the document owns it

    AdvGlowButton1 = new TAdvGlowButton(this);
    AdvGlowButton1->setObjectName("AdvGlowButton1");
    AdvGlowButton1->SetCaption("Importar ");
    AdvGlowButton1->setGeometry(16, 24, 100, 41);

    Memo2 = new QPlainTextEdit(this);
    Memo2->setObjectName("Memo2");
    Memo2->setPlainText("Memo2");
    Memo2->setGeometry(371, 8, 185, 89);
    Memo2->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Words wrap; a word wider than the box wraps anywhere rather than being cut off.
    Memo2->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->setTabChangesFocus(true);

    edtIp = new QLineEdit(this);
    edtIp->setObjectName("edtIp");
    edtIp->setGeometry(8, 88, 121, 21);
    edtIp->setAccessibleName("IP");

    Button1 = new QPushButton("Conectar", this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(135, 86, 75, 25);

    Button2 = new QPushButton("Esconder", this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(481, 103, 75, 25);

    Label1 = makeLabel(this, "Tabela:", 8, 168);
    Label2 = makeLabel(this, "Label2", 50, 168);
    Label3 = makeLabel(this, "Total de Produtos:", 168, 168);
    Label4 = makeLabel(this, "Label4", 296, 168);
    Label6 = makeLabel(this, "Total Importados:", 360, 168);
    Label5 = makeLabel(this, "Label5", 488, 168);
    Label1->setObjectName("Label1");
    Label2->setObjectName("Label2");
    Label3->setObjectName("Label3");
    Label4->setObjectName("Label4");
    Label5->setObjectName("Label5");
    Label6->setObjectName("Label6");
    Label1->setBuddy(Label2);
    Label3->setBuddy(Label4);
    Label6->setBuddy(Label5);

    setTabOrder(Memo1, Memo2);
    setTabOrder(Memo2, edtIp);
    setTabOrder(edtIp, Button1);
    setTabOrder(Button1, Button2);
    Memo1->setFocus();

    connect(AdvGlowButton1, &QAbstractButton::clicked, this,
            [this] { handle(&TForm1::AdvGlowButton1Click); });
    connect(Button1, &QPushButton::clicked, this, [this] { handle(&TForm1::Button1Click); });
    connect(Button2, &QPushButton::clicked, this, [this] { handle(&TForm1::Button2Click); });

    reporter_.BeforeBox = [this] { FlushView(); };
    runner_.AddListener(*this);
    if (runner_.Running())
        RunStarted();
    handle(&TForm1::FormCreate);
}

TForm1::~TForm1() {
    delete stopQuestion_; // its answer would reach a window that is gone
    runner_.RemoveListener(*this);
    reporter_.BeforeBox = nullptr;
}

void TForm1::handle(void (TForm1::*handler)()) {
    reporter_.Guard([this, handler] { (this->*handler)(); });
    FlushView();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    // Memo1 keeps to the bottom edge and spans the whole width.
    Memo1->setGeometry(0, height() - 178, width(), 178);
    QWidget::resizeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
    FlushView();
    QWidget::showEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (runner_.Running()) {
        // The run decides when the window goes: it ends before its next row.
        event->ignore();
        if (!closing_ && !stopQuestion_) {
            stopQuestion_ = reporter_.Ask(
                QString::fromUtf8("Uma importa\u00e7\u00e3o est\u00e1 em andamento. Parar a "
                                  "importa\u00e7\u00e3o e fechar o programa?"),
                [this] {
                    closing_ = true;
                    setWindowTitle(QString::fromUtf8(kTitle) + " - Parando");
                    runner_.RequestStop();
                    if (!runner_.Running())
                        close();
                });
        }
        return;
    }
    // The main window: closing it ends the program, even while boxes are open.
    QWidget::closeEvent(event);
    QApplication::quit();
}

// --- the run view -------------------------------------------------------------------------

void TForm1::LogLine(std::string_view text) {
    if (bufferedBlocks_ > 0)
        logBuffer_ += '\n';
    logBuffer_.append(text);
    bufferedBlocks_ += 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // The cap holds for lines still waiting too, so a run of any size keeps memory bounded.
    // Trimming once the buffer holds twice the cap costs little per line.
    const auto cap = static_cast<std::size_t>(options_.maxLogLines);
    if (bufferedBlocks_ > 2 * cap) {
        const std::size_t from = skipBlocks(bufferedBlocks_ - cap);
        logBuffer_.erase(0, from);
        bufferedBlocks_ = cap;
    }
}

std::size_t TForm1::skipBlocks(std::size_t count) const {
    std::size_t from = 0;
    for (; count > 0; --count)
        from = logBuffer_.find('\n', from) + 1;
    return from;
}

void TForm1::CurrentTable(std::string_view name) {
    table_.assign(name);
    tableDirty_ = true;
}

void TForm1::TotalCount(std::int64_t n) {
    total_ = n;
    totalDirty_ = true;
}

void TForm1::InsertedCount(std::int64_t n) {
    inserted_ = n;
    insertedDirty_ = true;
}

void TForm1::PendingStatement(std::string_view text) {
    pending_.assign(text);
    pendingDirty_ = true;
}

void TForm1::ReportsDelivered() {
    // Hidden (Esconder) for hours, the log need not be drawn batch by batch; what waits stays
    // within the cap.
    if (isVisible())
        FlushView();
}

void TForm1::RunStarted() {
    AdvGlowButton1->setEnabled(false);
    AdvGlowButton1->setAccessibleDescription(QString::fromUtf8(kRunning));
    setWindowTitle(QString::fromUtf8(kTitle) + " - " + QString::fromUtf8(kRunning));
}

void TForm1::Progress(const RunProgress& p) {
    if (closing_)
        return;
    QString where;
    switch (p.phase) {
    case RunProgress::Phase::Starting:
        where = QString::fromUtf8(kRunning);
        break;
    case RunProgress::Phase::Staging:
        where = QString("Copiando Arquivos %1 (%2 de %3)")
                    .arg(p.source, 3, 10, QChar('0'))
                    .arg(p.source + 1)
                    .arg(FixedValues::kSourceCount);
        break;
    case RunProgress::Phase::Transferring:
        where = QString("%1: %2 de %3")
                    .arg(QString::fromStdString(p.table))
                    .arg(p.rowsDone)
                    .arg(p.rowsStaged);
        break;
    }
    setWindowTitle(QString::fromUtf8(kTitle) + " - " + where);
}

void TForm1::RunEnded(const RunStatus& status) {
    FlushView();
    // Once a run, not with every batch: giving memory back walks the whole heap. It waits for
    // the next turn of the event loop, so the run's end is shown (and announced) without it.
    QTimer::singleShot(0, this, [this] { releaseMemory(); });
    AdvGlowButton1->setEnabled(true);
    AdvGlowButton1->setAccessibleDescription({});
    if (closing_) {
        close();
        return;
    }
    setWindowTitle(kTitle);
    if (status.lastError)
        reporter_.ShowError(*status.lastError);
}

void TForm1::releaseMemory() {
    if (!trimmed_)
        return;
    trimmed_ = false;
#ifdef __GLIBC__
    malloc_trim(0); // give the removed lines' memory back to the system
#endif
}

void TForm1::FlushView() {
    if (bufferedBlocks_ > 0) {
        // Lines the cap would drop at once are not added at all.
        const auto cap = static_cast<std::size_t>(options_.maxLogLines);
        const std::size_t skipped = bufferedBlocks_ > cap ? bufferedBlocks_ - cap : 0;
        const std::size_t from = skipBlocks(skipped);
        // The log follows its end when the operator left it there: adding text alone can stop
        // a line short of it, leaving the newest line out of sight.
        QScrollBar* bar = Memo1->verticalScrollBar();
        const bool following = bar->value() == bar->maximum();
        if (log_->Add(QString::fromUtf8(logBuffer_.data() + from,
                                        static_cast<qsizetype>(logBuffer_.size() - from)),
                      cap))
            trimmed_ = true;
        if (following)
            bar->setValue(bar->maximum());
        logBuffer_.clear();
        bufferedBlocks_ = 0;
    }
    auto setLabel = [](QLabel* label, const QString& text) {
        label->setText(text);
        label->adjustSize();
    };
    if (tableDirty_)
        setLabel(Label2, QString::fromUtf8(table_));
    if (totalDirty_)
        setLabel(Label4, QString::number(total_));
    if (insertedDirty_)
        setLabel(Label5, QString::number(inserted_));
    if (pendingDirty_)
        Memo2->setPlainText(QString::fromUtf8(pending_));
    tableDirty_ = totalDirty_ = insertedDirty_ = pendingDirty_ = false;
}

// --- handlers ------------------------------------------------------------------------------

void TForm1::FormCreate() {
    if (options_.openStagingAtCreate)
        runner_.OpenStaging();
}

void TForm1::AdvGlowButton1Click() {
    // Disabled during a run; a click that still arrives (from code) starts nothing.
    runner_.Start();
}

void TForm1::Button1Click() {
    if (runner_.Running()) {
        // The run's thread has the connection; a new host waits for the operator to try again.
        reporter_.Inform(QString::fromUtf8("Importa\u00e7\u00e3o em andamento. Conectar de novo "
                                           "quando ela terminar."));
        return;
    }
    if (runner_.Connecting())
        return;
    // The hosts may take their whole connect timeouts to answer; the window keeps turning
    // meanwhile, with both commands off until the answer is in.
    auto answered = [this, self = QPointer<TForm1>(this)](const ImportRunner::ConnectResult& r) {
        if (!self)
            return;
        Button1->setEnabled(true);
        AdvGlowButton1->setEnabled(!runner_.Running());
        if (r.error) {
            reporter_.ShowError(*r.error);
            return;
        }
        reporter_.Inform(r.connected ? QString::fromUtf8("Conectado com sucesso")
                                     : QString::fromUtf8("N\u00e3o conectou!"));
    };
    if (runner_.StartConnect(edtIp->text().toStdString(), std::move(answered))) {
        Button1->setEnabled(false);
        AdvGlowButton1->setEnabled(false);
    }
}

void TForm1::Button2Click() {
    hide();
}
