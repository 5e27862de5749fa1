#pragma once
// The program's one window, Form1: the Importar, Conectar and Esconder commands, the status
// labels and log through which the import reports. It draws what the program's ImportRunner
// reports and hands the operator's commands to it; errors go to boxes. UI thread only.

#include "runner/RunListener.h"

#include <QPointer>
#include <QWidget>

#include <string>

class ErrorReporter;
class LogDocument;
class ImportRunner;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class TAdvGlowButton;

struct TForm1Options {
    int maxLogLines = 100000;
    // False when the configuration file itself is unusable: the start-up box has said so, and
    // connecting could only say it again.
    bool openStagingAtCreate = true;
};

class TForm1 final : public QWidget, public RunListener {
    Q_OBJECT
public:
    // Builds every control, listens to `runner` (which must outlive the window) and runs
    // FormCreate; an error in FormCreate is shown through `reporter` and the window is made all
    // the same.
    TForm1(ImportRunner& runner, ErrorReporter& reporter, TForm1Options options = {},
           QWidget* parent = nullptr);
    ~TForm1() override;

    // The run view. Lines and values are kept and put on screen together with each batch the
    // runner delivers, or when a box opens, so drawing costs little per row.
    void LogLine(std::string_view text) override;
    void CurrentTable(std::string_view name) override;
    void TotalCount(std::int64_t n) override;
    void InsertedCount(std::int64_t n) override;
    void PendingStatement(std::string_view text) override;
    // Drawn at once while the window is visible; a hidden window draws when it is shown again
    // or when the run ends.
    void ReportsDelivered() override;
    // A run in progress: Importar is disabled, and the title says where the run stands.
    void RunStarted() override;
    void Progress(const RunProgress& progress) override;
    void RunEnded(const RunStatus& status) override;

    // Puts everything reported so far on screen.
    void FlushView();
    // Bytes held for log lines not yet on screen (bounded by the cap).
    std::size_t LogBufferCapacity() const { return logBuffer_.capacity(); }

    // Event handlers.
    void FormCreate();
    void AdvGlowButton1Click();
    void Button1Click();
    void Button2Click();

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

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // During a run, asks whether to stop it; the window closes once the run has stopped.
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs a handler under the application-level error handling, then shows what it reported.
    void handle(void (TForm1::*handler)());
    // Gives the memory of lines dropped since the last call back to the system.
    void releaseMemory();
    // Where the buffer's paragraph number `count` starts.
    std::size_t skipBlocks(std::size_t count) const;

    ImportRunner& runner_;
    ErrorReporter& reporter_;
    TForm1Options options_;

    LogDocument* log_ = nullptr;     // Memo1's lines, owned by its document
    std::string logBuffer_;          // lines not yet on screen, separated by '\n'
    std::size_t bufferedBlocks_ = 0; // paragraphs in logBuffer_ (a line holding '\n' makes two)
    std::string table_;
    std::int64_t total_ = 0, inserted_ = 0;
    std::string pending_;
    bool trimmed_ = false; // lines were dropped since releaseMemory
    bool tableDirty_ = false, totalDirty_ = false, insertedDirty_ = false, pendingDirty_ = false;

    QPointer<QMessageBox> stopQuestion_; // open while the operator decides
    bool closing_ = false;               // stop the run, then close
};
