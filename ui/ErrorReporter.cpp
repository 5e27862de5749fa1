#include "ui/ErrorReporter.h"

#include "platform/SilentAbort.h"

#include <QMessageBox>

ErrorReporter::ErrorReporter(QString title, QObject* parent)
    : QObject(parent), title_(std::move(title)) {
}

QString ErrorReporter::BoxText(const std::string& message) {
    QString text = QString::fromUtf8(message);
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        text += '.';
    return text;
}

void ErrorReporter::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const SilentAbort&) {
    } catch (const std::exception& e) {
        Report(e);
    } catch (...) {
        // Nothing may escape into the event loop: the program must go on.
        open(QMessageBox::Critical, BoxText("Unknown error"));
    }
}

void ErrorReporter::Report(const std::exception& error) {
    if (dynamic_cast<const SilentAbort*>(&error))
        return;
    open(QMessageBox::Critical, BoxText(error.what()));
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
