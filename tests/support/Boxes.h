#pragma once
// The message boxes a window test has open, and closing them all.

#include <QApplication>
#include <QMessageBox>

#include <vector>

inline std::vector<QMessageBox*> OpenBoxes() {
    std::vector<QMessageBox*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
            out.push_back(b);
    return out;
}

inline void CloseBoxes() {
    for (QMessageBox* b : OpenBoxes())
        b->close();
    QApplication::processEvents();
}
