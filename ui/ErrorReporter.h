#pragma once
// Where every error that escapes an event handler ends up: a box with the error icon and one OK
// button, titled with the program's title, and the program goes on. Boxes are modal for the
// operator but opened without a nested event loop, so the schedule keeps running while they
// stay open and the stack stays flat however many pile up. UI thread only.

#include <QObject>
#include <QString>

#include <functional>
#include <string>

class QMessageBox;

class ErrorReporter final : public QObject {
public:
    explicit ErrorReporter(QString title, QObject* parent = nullptr);

    // Runs `handler`; an error escaping it is shown.
    void Guard(const std::function<void()>& handler);
    // An error box with `text` as it stands (already in the operator's form).
    QMessageBox* ShowError(const std::string& text);

    // An information box with no icon and one OK button, opened the same way.
    QMessageBox* Inform(const QString& text);
    // A question with Yes and No (No the default), opened the same way; Yes calls `onYes`.
    QMessageBox* Ask(const QString& text, std::function<void()> onYes);

    // Called before any box opens, so what the window shows is up to date behind it.
    std::function<void()> BeforeBox;

    // How many boxes have been opened so far.
    int BoxesOpened() const { return opened_; }

private:
    QMessageBox* open(int icon, const QString& text, int buttons);

    QString title_;
    int opened_ = 0;
};
