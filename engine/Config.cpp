#include "engine/Config.h"

#include "platform/DatabaseError.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <map>
#include <sys/stat.h>

std::string Config::DefaultPath() {
    const QSettings s(QSettings::IniFormat, QSettings::UserScope, "importador", "importador");
    return s.fileName().toStdString();
}

Config Config::Load(const std::string& path) {
    Config c;
    c.path_ = path;
    c.Drives = DriveMap({}, path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        c.fileProblem_ = "The configuration file " + path +
                         " does not exist: create it with the sections [staging] and [catalog] "
                         "(key password) and [drives], then run: chmod 600 '" +
                         path + "'";
        return c;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        // Like ssh and libpq: a secret others can read is not used at all.
        c.fileProblem_ = "The configuration file " + path +
                         " holds passwords but other users can read or change it; not using "
                         "it. Run: chmod 600 '" +
                         path + "'";
        return c;
    }
    QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        c.fileProblem_ = "The configuration file " + path + " cannot be read";
        return c;
    }
    c.hasStagingPassword_ = ini.contains("staging/password");
    c.stagingPassword_ = ini.value("staging/password").toString().toStdString();
    c.hasCatalogPassword_ = ini.contains("catalog/password");
    c.catalogPassword_ = ini.value("catalog/password").toString().toStdString();
    c.CatalogHost = ini.value("catalog/host").toString().toStdString();

    std::map<char, std::string> drives;
    ini.beginGroup("drives");
    for (const QString& key : ini.childKeys()) {
        if (key.size() == 1 && key[0].isLetter())
            drives[static_cast<char>(key[0].toUpper().toLatin1())] =
                QDir::cleanPath(ini.value(key).toString()).toStdString();
    }
    ini.endGroup();
    c.Drives = DriveMap(std::move(drives), path);

    bool ok = false;
    const int maxLines = ini.value("log/max_lines").toInt(&ok);
    if (ok && maxLines > 0)
        c.MaxLogLines = maxLines;
    return c;
}

void Config::CheckStartup() const {
    if (!fileProblem_.empty())
        throw DatabaseError(fileProblem_);
#ifndef _WIN32
    Drives.require('C');
    Drives.require('H');
#endif
}

std::function<std::string()> Config::password(const std::string& section) const {
    const std::string problem = fileProblem_;
    const bool has = section == "staging" ? hasStagingPassword_ : hasCatalogPassword_;
    const std::string value = section == "staging" ? stagingPassword_ : catalogPassword_;
    const std::string where = path_;
    return [problem, has, value, where, section]() -> std::string {
        if (!problem.empty())
            throw DatabaseError(problem);
        if (!has)
            throw DatabaseError("No password for the " + section +
                                " server: add the key "
                                "password to the section [" +
                                section + "] of " + where);
        return value;
    };
}
