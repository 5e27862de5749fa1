#pragma once
// The program's title in its message boxes, made from the executable's name the way the
// original platform did: no directory, nothing from the first ".", all but the first character
// in lower case ("C:\x\Importador.EXE" -> "Importador", "/usr/bin/IMPORTADOR" -> "Importador").

#include <QString>

QString AppTitle(const QString& executablePath);
