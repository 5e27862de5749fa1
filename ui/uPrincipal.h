#pragma once
// The program's one window, Form1: the Importar, Conectar and Esconder commands, the status
// labels and log through which the import reports. It owns the program's ImportRunner
// (connections, statement objects, engine, the schedule's Timer1) and shows its errors in boxes.
// UI thread only.

#include "engine/Connections.h"
#include "engine/FixedValues.h"
#include "engine/ImportEngine.h"
#include "engine/RunView.h"
#include "platform/DriveMap.h"
#include "runner/ImportRunner.h"

#include <QWidget>

#include <functional>
#include <string>

class ErrorReporter;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TAdvGlowButton;

struct TForm1Options {
    DriveMap drives;
    int maxLogLines = 100000;
    int intervalMs = FixedValues::kScheduleIntervalMs;
    int batchRows = 1; // staged rows per batch in the transfer; 1: per row
    // Gives the connections their passwords and the catalogue's first host (tests: ports too).
    std::function<void(Connections&)> configure;
    // False when the configuration file itself is unusable: the start-up box has said so, and
    // connecting could only say it again.
    bool openStagingAtCreate = true;
};

class TForm1 final : public QWidget, public RunView {
    Q_OBJECT
public:
    // Builds every component and control, starts the timer, then runs FormCreate; an error in
    // FormCreate is shown through `reporter` and the window is made all the same.
    TForm1(TForm1Options options, ErrorReporter& reporter, QWidget* parent = nullptr);
    ~TForm1() override;

    // The run view. Lines and values are kept and put on screen together whenever control goes
    // back to the event loop or a box opens, so the window costs little per row.
    void LogLine(std::string_view text) override;
    void CurrentTable(std::string_view name) override;
    void TotalCount(std::int64_t n) override;
    void InsertedCount(std::int64_t n) override;
    void PendingStatement(std::string_view text) override;
    // Puts everything reported so far on screen.
    void FlushView();
    // Bytes held for log lines not yet on screen (bounded by the cap).
    std::size_t LogBufferCapacity() const { return logBuffer_.capacity(); }

    // Event handlers.
    void FormCreate();
    void AdvGlowButton1Click();
    void Button1Click();
    void Button2Click();
    void Timer1Timer();

    Connections& Components() { return runner_.Components(); }
    ImportEngine& Engine() { return runner_.Engine(); }

    TAdvGlowButton* AdvGlowButton1;
    QLineEdit* edtIp;
    QPushButton* Button1;
    QPushButton* Button2;
    QPlainTextEdit* Memo2;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label6;
    QLabel* Label5;
    QPlainTextEdit* Memo1;
    QTimer* Timer1;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs a handler under the application-level error handling, then shows what it reported.
    void handle(void (TForm1::*handler)());
    // Drops the oldest lines so that `incoming` more stay within the cap.
    void trimLog(std::size_t incoming);
    // Where the buffer's paragraph number `count` starts.
    std::size_t skipBlocks(std::size_t count) const;

    ErrorReporter& reporter_;
    TForm1Options options_;
    ImportRunner runner_;

    std::string logBuffer_;          // lines not yet on screen, separated by '\n'
    std::size_t bufferedBlocks_ = 0; // paragraphs in logBuffer_ (a line holding '\n' makes two)
    std::string table_;
    std::int64_t total_ = 0, inserted_ = 0;
    std::string pending_;
    bool tableDirty_ = false, totalDirty_ = false, insertedDirty_ = false, pendingDirty_ = false;
};
