#pragma once
// The program's configuration file, importador.ini: the two database passwords, the catalogue's
// first host, the directories standing for drive letters and the log's cap. Nothing is ever
// logged or shown of the passwords.

#include "platform/db/TmySQLDatabase.h"
#include "platform/files/DriveMap.h"

#include <functional>
#include <string>
#include <vector>

class Config final {
public:
    // Files larger than this are refused unread: a configuration is a few lines.
    static constexpr long kMaxFileBytes = 1 << 20;
    static constexpr int kMaxLogLinesLimit = 100000000;
    // The most rows one batch (a unit: one check, one insert, one commit) may hold; by default
    // its cost alone decides, up to that. A check carries one placeholder per row, and a
    // statement takes 65535 at most.
    static constexpr int kMaxBatchRows = 50000;
    static constexpr int kDefaultBatchRows = kMaxBatchRows;

    // importador.ini in the user's configuration folder, as Qt resolves it.
    static std::string DefaultPath();
    // Reads the file. Never throws: problems are raised later, where a value is needed, so the
    // window still comes up and says what is wrong. With `credentialsDir` (systemd's
    // $CREDENTIALS_DIRECTORY), the files staging-password and catalog-password there, when
    // present, give the passwords instead of the file's keys.
    static Config Load(const std::string& path, const std::string& credentialsDir = {});
    // The configuration `text` (UTF-8) would be if it were the file at `path`: the same rules
    // and messages as Load, nothing read but credentials. For a file not written yet.
    static Config Parse(std::string text, const std::string& path,
                        const std::string& credentialsDir = {});
    // True when Load found no file at all at its path (a first start).
    bool FileMissing() const { return fileMissing_; }

    // Every problem of the configuration, one text each: the file missing or unsafe (then only
    // that); lines, sections and keys that are not the program's, keys given twice, bad values
    // and credentials; then the drives of the fixed paths ("C", "H") not mapped and missing
    // passwords. Empty when a run may start. No text holds a password.
    std::vector<std::string> Problems() const;
    // The mapped drives whose folder is not there now, one text each: not the configuration's
    // fault (a share may not be mounted yet), so each run fails until it is there.
    std::vector<std::string> AbsentDrives() const;
    // Throws ConfigError for the first of Problems(): what to tell the operator at start-up.
    void CheckStartup() const;

    // Password sources for the two connections. Each holds a copy of its password for the life
    // of the program and throws ConfigError naming the file, section and key when there is none.
    std::function<std::string()> StagingPassword() const { return password(Server::Staging); }
    std::function<std::string()> CatalogPassword() const { return password(Server::Catalog); }

    // [catalog] host, a host list as HostList checks it; "localhost" without the key.
    std::string CatalogHost;
    // [catalog] tls, ca, cert, key: preferred unless the file says otherwise.
    TmySQLDatabase::TlsSettings CatalogTls{TmySQLDatabase::TlsMode::Preferred, {}, {}, {}};
    DriveMap Drives;
    int MaxLogLines = 100000;
    int BatchRows = kDefaultBatchRows;

private:
    enum class Server { Staging, Catalog };
    struct Password {
        bool present = false;
        std::string value;
        std::string problem; // a bad value: why it cannot be used
    };
    std::function<std::string()> password(Server server) const;
    static void readCredential(const std::string& dir, const std::string& name, Password& out);
    std::string missingPassword(Server server) const;

    std::string path_;
    std::string credentialsDir_;
    std::string fileProblem_; // the file missing, unsafe or unreadable
    bool fileMissing_ = false;
    std::vector<std::string> valueProblems_;
    Password staging_, catalog_;
};
