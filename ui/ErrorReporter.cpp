#include "ui/ErrorReporter.h"

#include "runner/ErrorText.h"

#include <QMessageBox>

ErrorReporter::ErrorReporter(QString title, QObject* parent)
    : QObject(parent), title_(std::move(title)) {
}

void ErrorReporter::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        // Nothing may escape into the event loop: the program must go on.
        ShowError(ErrorText::Current());
    }
}

QMessageBox* ErrorReporter::ShowError(const std::string& text) {
    return open(QMessageBox::Critical, QString::fromStdString(text), QMessageBox::Ok);
}

QMessageBox* ErrorReporter::Inform(const QString& text) {
    return open(QMessageBox::NoIcon, text, QMessageBox::Ok);
}

QMessageBox* ErrorReporter::Ask(const QString& text, std::function<void()> onYes) {
    QMessageBox* box =
        open(QMessageBox::Question, text, int(QMessageBox::Yes) | int(QMessageBox::No));
    box->setDefaultButton(QMessageBox::No);
    connect(box, &QMessageBox::finished, box, [onYes = std::move(onYes)](int result) {
        if (result == QMessageBox::Yes)
            onYes();
    });
    return box;
}

QMessageBox* ErrorReporter::open(int icon, const QString& text, int buttons) {
    if (BeforeBox)
        BeforeBox();
    // No parent: the box must show even while the main window is hidden.
    auto* box = new QMessageBox(static_cast<QMessageBox::Icon>(icon), title_, text,
                                static_cast<QMessageBox::StandardButtons>(buttons));
    box->setAttribute(Qt::WA_DeleteOnClose); // the box owns itself until the operator closes it
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    ++opened_;
    return box;
}
