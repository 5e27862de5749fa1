/*
 * Turns the entries into the text of the configuration file and uses that one text for checking,
 * trying and saving. Each change of an entry runs recheck(), which has Config parse the text,
 * shows what it finds and sets both buttons. A try runs on a worker thread and sends its answer
 * back through the main event loop. Meanwhile trying_, touched only on the dialog's own thread,
 * holds off a second try and a save.
 */
#include "ui/SetupDialog.h"

#include "config/Config.h"
#include "engine/Connections.h"
#include "platform/files/SystemFiles.h"
#include "runner/ErrorText.h"
#include "runner/ImportRunner.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// As the reader takes it back: quotes only where a value would otherwise change (a blank at
// either end, or quotes around it).
std::string value(const std::string& v) {
    // The empty test comes first, since front() and back() are undefined on an empty string.
    const bool blankEnd = !v.empty() && (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' ||
                                         v.back() == '\t');
    // The size test keeps a lone quote from counting as both the opening and the closing one. A
    // value typed as "ab" is written as ""ab"", with one pair more than was typed.
    const bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
    return blankEnd || quoted ? "\"" + v + "\"" : v;
}

// A null field is one this platform has no row for. It reads as empty, which IniText() takes as no
// key.
std::string text(const QLineEdit* edit) {
    return edit ? edit->text().toStdString() : std::string();
}

QLineEdit* passwordEdit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

} // namespace

SetupDialog::SetupDialog(std::string path, QWidget* parent)
    : QDialog(parent), path_(std::move(path)) {
    setObjectName("SetupDialog");
    setWindowTitle(QString::fromUtf8("importador - configura\u00e7\u00e3o"));
    auto* intro = new QLabel(QString::fromUtf8("Ainda n\u00e3o h\u00e1 configura\u00e7\u00e3o. "
                                               "Ela ser\u00e1 gravada em ") +
                                 QString::fromStdString(path_) +
                                 QString::fromUtf8(", leg\u00edvel s\u00f3 por este usu\u00e1rio."),
                             this);
    intro->setWordWrap(true);

    stagingPassword = passwordEdit(this);
    stagingPassword->setObjectName("stagingPassword");
    catalogHost = new QLineEdit(QStringLiteral("localhost"), this);
    catalogHost->setObjectName("catalogHost");
    catalogHost->setToolTip(QString::fromUtf8("Um nome, um endere\u00e7o IPv4 ou IPv6, ou "
                                              "v\u00e1rios separados por v\u00edrgulas"));
    catalogPassword = passwordEdit(this);
    catalogPassword->setObjectName("catalogPassword");
    tls = new QComboBox(this);
    tls->setObjectName("tls");
    // These words go into the file as they stand, because Values() takes the current text as the
    // tls value; translating them would change the configuration.
    tls->addItems({"preferred", "off", "required", "verify"});

    auto* form = new QFormLayout;
    form->addRow(QString::fromUtf8("Senha do servidor de staging (root, porta 3307):"),
                 stagingPassword);
    form->addRow(QString::fromUtf8("Servidor(es) do cat\u00e1logo:"), catalogHost);
    form->addRow(QString::fromUtf8("Senha do cat\u00e1logo (root):"), catalogPassword);
    form->addRow(QString::fromUtf8("TLS com o cat\u00e1logo:"), tls);
#ifndef _WIN32
    // Drive letters mean nothing here: a folder stands for each.
    auto folderRow = [this, form](const char* label, const char* name) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(name);
        auto* browse = new QToolButton(this);
        browse->setText(QStringLiteral("..."));
        // `edit` is captured by value, since the click comes long after folderRow() has returned.
        connect(browse, &QToolButton::clicked, this, [this, edit] {
            const QString dir = QFileDialog::getExistingDirectory(this, QString(), edit->text());
            // A cancelled chooser returns an empty string and leaves the typed folder alone. A
            // chosen one goes in through setText(), whose textChanged runs recheck() just as
            // typing does.
            if (!dir.isEmpty())
                edit->setText(dir);
        });
        auto* row = new QHBoxLayout;
        row->addWidget(edit);
        row->addWidget(browse);
        form->addRow(QString::fromUtf8(label), row);
        return edit;
    };
    cDrive = folderRow("Pasta que faz as vezes de C:", "cDrive");
    hDrive = folderRow("Pasta que faz as vezes de H:", "hDrive");
#endif

    message = new QLabel(this);
    message->setObjectName("message");
    message->setWordWrap(true);
    // Errors and paths are shown literally; left to detect the format, the label could take one
    // that looks like markup for rich text.
    message->setTextFormat(Qt::PlainText);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QDialogButtonBox(this);
    tryButton =
        buttons->addButton(QString::fromUtf8("Testar conex\u00e3o"), QDialogButtonBox::ActionRole);
    // The role makes the box emit accepted(), which nothing here is connected to; the click
    // reaches Save() alone.
    saveButton = buttons->addButton(QString::fromUtf8("Salvar"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QString::fromUtf8("Cancelar"), QDialogButtonBox::RejectRole);
    // Save is the dialog's own decision: a problem keeps it open.
    connect(tryButton, &QPushButton::clicked, this, &SetupDialog::TryConnection);
    connect(saveButton, &QPushButton::clicked, this, &SetupDialog::Save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(message);
    layout->addWidget(buttons);

    // The drive fields are null where no folder rows were made. Connecting comes after the fields
    // have their first values, so filling them triggers no check.
    for (QLineEdit* edit : {stagingPassword, catalogHost, catalogPassword, cDrive, hDrive})
        if (edit)
            connect(edit, &QLineEdit::textChanged, this, &SetupDialog::recheck);
    connect(tls, &QComboBox::currentTextChanged, this, &SetupDialog::recheck);
    // The first check, before anything is typed. It uses the message and both buttons, so they
    // must exist by now.
    recheck();
    resize(560, sizeHint().height());
}

SetupDialog::~SetupDialog() = default;

std::string SetupDialog::IniText(const Entries& e) {
    std::string ini = "; importador's configuration, written by its setup\n"
                      "[staging]\npassword=" +
                      value(e.stagingPassword) +
                      "\n[catalog]\npassword=" + value(e.catalogPassword) +
                      "\nhost=" + value(e.catalogHost) + "\ntls=" + value(e.tls) + "\n";
    // The section appears only when it has a key: a C: folder of /mnt/c and an empty H: give
    // "[drives]" and "C=/mnt/c", with no H line.
    if (!e.cDrive.empty() || !e.hDrive.empty()) {
        ini += "[drives]\n";
        if (!e.cDrive.empty())
            ini += "C=" + value(e.cDrive) + "\n";
        if (!e.hDrive.empty())
            ini += "H=" + value(e.hDrive) + "\n";
    }
    return ini;
}

SetupDialog::Entries SetupDialog::Values() const {
    // The order must follow the declaration of Entries: all members are strings, so two swapped
    // values would still compile.
    return {text(stagingPassword), text(catalogHost),
            text(catalogPassword), tls->currentText().toStdString(),
            text(cDrive),          text(hDrive)};
}

std::vector<std::string> SetupDialog::Problems() const {
    // Must outlive the loop below, whose pairs point into it. The TLS mode is left out there, as
    // it comes from a fixed list.
    const Entries e = Values();
    // One entry is one line of the file: a line break would end it and start another.
    for (auto [entry, name] :
         {std::pair{&e.stagingPassword, "staging password"},
          std::pair{&e.catalogHost, "catalogue host"},
          std::pair{&e.catalogPassword, "catalogue password"},
          std::pair{&e.cDrive, "folder for C:"}, std::pair{&e.hDrive, "folder for H:"}})
        if (entry->find_first_of("\r\n") != std::string::npos)
            return {std::string("The ") + name +
                    " holds a line break, which no value of the configuration can hold"};
    return Config::Parse(IniText(e), path_).Problems();
}

void SetupDialog::recheck() {
    const std::vector<std::string> problems = Problems();
    std::string all;
    for (const std::string& p : problems)
        all += (all.empty() ? "" : "\n") + p;
    // A folder not there yet (a share not mounted) is no error of the file, as for the reader:
    // it may be saved, with the reader's own notice of what a run will say meanwhile.
    if (problems.empty())
        for (const std::string& p : Config::Parse(IniText(Values()), path_).AbsentDrives())
            all += (all.empty() ? "" : "\n") + p;
    // Absent folders show in the normal colour, as only real problems set the flag. With nothing
    // to report, the empty text clears an earlier message.
    show(QString::fromStdString(all), !problems.empty());
    // Entries can still be edited during a try, and each edit comes through here; without trying_
    // it would turn the buttons on again.
    saveButton->setEnabled(problems.empty() && !trying_);
    tryButton->setEnabled(problems.empty() && !trying_);
}

void SetupDialog::show(const QString& text, bool problem) {
    message->setText(text);
    message->setStyleSheet(problem ? QStringLiteral("color: #b00000") : QString());
}

void SetupDialog::TryConnection() {
    // Tested here as well as through the button's state, because code can call this directly.
    if (trying_ || !Problems().empty())
        return;
    // The connections a run would open, from the file these entries make.
    const Config config = Config::Parse(IniText(Values()), path_);
    auto configure = ImportRunner::FromConfig(config).configure;
    auto reach = Reach;
    // Set before recheck(), which reads it to disable the buttons. The notice follows, because
    // recheck() replaces the message.
    trying_ = true;
    recheck();
    show(QString::fromUtf8("Testando a conex\u00e3o..."), false);
    // Becomes null when the dialog is destroyed. The thread only carries it along; it is tested
    // and used on the main thread.
    QPointer<SetupDialog> self(this);
    QThread* thread = QThread::create([configure, reach, self] {
        QString answer = QString::fromUtf8("Conectado com sucesso");
        bool failed = false;
        Connections c;
        configure(c);
        // Calling an empty std::function would throw, and this call stands outside the try block.
        if (reach)
            reach(c);
        for (auto [db, name] : {std::pair{&c.dbKarvon, "Servidor de staging"},
                                std::pair{&c.dbPlimsa, "Servidor do cat\u00e1logo"}}) {
            // Staging goes first and the first failure ends the loop, so the answer names one
            // server. An exception leaving the thread's function would end the program.
            try {
                db->Open();
                db->Close();
            } catch (...) {
                answer =
                    QString::fromUtf8(name) + ": " + QString::fromStdString(ErrorText::Current());
                failed = true;
                break;
            }
        }
        // Told on the main thread, where the dialog lives (or has gone).
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, answer, failed] {
                if (!self)
                    return;
                // Cleared first, so that recheck() can enable the buttons for the entries as they
                // are now; the answer comes last or recheck() would overwrite it.
                self->trying_ = false;
                self->recheck();
                self->show(answer, failed);
            },
            Qt::QueuedConnection);
    });
    // The thread has no parent, so it deletes itself once finished; connected before start() so
    // that a quick end is not missed.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void SetupDialog::Save() {
    if (trying_ || !Problems().empty())
        return;
    const std::string problem = SystemFiles::WriteNewPrivate(path_, IniText(Values()));
    // An empty string means the file was written. Otherwise the dialog stays open with its
    // entries, and Save can be pressed again.
    if (!problem.empty()) {
        show(QString::fromStdString("The configuration was not saved: " + problem), true);
        return;
    }
    accept();
}
