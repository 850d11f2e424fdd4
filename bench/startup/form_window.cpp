// A floor for the updater's start-up: the main window's form alone, built by its setupUi and shown on the
// model page, without anything else the updater's constructor does (no port refresh, no settings, no
// translator, no icon).
#include "ui_mainwindow.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    ui.stackedWidget->setCurrentWidget(ui.page_model);
    window.show();
    return QApplication::exec();
}
