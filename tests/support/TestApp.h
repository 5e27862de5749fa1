#pragma once
// The one QApplication of a window test program, made on first use; the last window closing
// does not end it (the program's own setting).

#include <QApplication>

inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "importador-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv); // lives until the process ends
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}
