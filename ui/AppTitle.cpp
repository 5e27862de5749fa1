/*
 * Trims a path down to a title: directory first, then extension, then letter case.
 */
#include "ui/AppTitle.h"

QString AppTitle(const QString& executablePath) {
    QString name = executablePath;
    const qsizetype slash = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    if (slash >= 0)
        name = name.mid(slash + 1);
    // With the directory already gone, a dot in a folder name cannot cut the title short.
    const qsizetype dot = name.indexOf('.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}
