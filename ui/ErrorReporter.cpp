#include "ui/ErrorReporter.h"

#include "runner/ErrorText.h"

#include <QMessageBox>

ErrorReporter::ErrorReporter(QString title, QObject* parent)
    : QObject(parent), title_(std::move(title)) {
}

QString ErrorReporter::BoxText(const std::string& message) {
    return QString::fromStdString(ErrorText::ForOperator(message));
}

void ErrorReporter::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        // Nothing may escape into the event loop: the program must go on.
        if (const auto d = ErrorText::Current())
            ShowError(d->text);
    }
}

QMessageBox* ErrorReporter::ShowError(const std::string& text) {
    return open(QMessageBox::Critical, QString::fromStdString(text));
}

QMessageBox* ErrorReporter::Inform(const QString& text) {
    return open(QMessageBox::NoIcon, text);
}

QMessageBox* ErrorReporter::open(int icon, const QString& text) {
    if (BeforeBox)
        BeforeBox();
    // No parent: the box must show even while the main window is hidden.
    auto* box =
        new QMessageBox(static_cast<QMessageBox::Icon>(icon), title_, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose); // the box owns itself until the operator closes it
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    ++opened_;
    return box;
}
