#pragma once

#include <QApplication>
#include <QList>
#include <QMessageBox>

// The program's message boxes never block, so tests find them among the top-level widgets.
inline QList<QMessageBox *> visibleMessageBoxes()
{
    QList<QMessageBox *> boxes;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}
