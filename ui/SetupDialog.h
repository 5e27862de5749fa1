#pragma once
// The first start's setup: where no configuration file exists, the window offers this dialog
// to write one (staging password, catalogue hosts and password, TLS mode and, where drive
// letters mean nothing, the folders standing for C: and H:). Every entry is checked by the
// configuration reader itself, the connections can be tried first, and the file is written new,
// private and whole. Passwords are never shown or logged. UI thread only.

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class Connections;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class SetupDialog final : public QDialog {
    Q_OBJECT
public:
    struct Entries {
        std::string stagingPassword;
        std::string catalogHost;
        std::string catalogPassword;
        std::string tls;            // off, preferred, required or verify
        std::string cDrive, hDrive; // empty: no key
    };

    // Offers to write the configuration file at `path`.
    explicit SetupDialog(std::string path, QWidget* parent = nullptr);
    ~SetupDialog() override;

    // The file `entries` make, as the reader reads it back: every value exactly as typed.
    static std::string IniText(const Entries& entries);
    Entries Values() const;
    // The reader's problems with the file the entries make; empty when it may be saved.
    std::vector<std::string> Problems() const;

    // Opens both connections as a run would, on a thread of its own; the answer shows in the
    // dialog. Nothing starts while the entries have a problem or a try goes on.
    void TryConnection();
    bool Trying() const { return trying_; }
    // Writes the file and closes the dialog; a problem shows in the dialog instead.
    void Save();

    // Applied to the connections after the entries' own settings when trying them (tests point
    // them at their servers' ports).
    std::function<void(Connections&)> Reach;

    QLineEdit* stagingPassword;
    QLineEdit* catalogHost;
    QLineEdit* catalogPassword;
    QComboBox* tls;
    QLineEdit* cDrive = nullptr; // only where drive letters mean nothing
    QLineEdit* hDrive = nullptr;
    QLabel* message;
    QPushButton* tryButton;
    QPushButton* saveButton;

private:
    void recheck();
    void show(const QString& text, bool problem);

    std::string path_;
    bool trying_ = false;
};
