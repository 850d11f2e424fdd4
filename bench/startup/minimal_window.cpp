// The yardstick of the start-up benchmark: the least a Qt Widgets program does to show one window.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(1024, 674); // the updater's window size
    window.show();
    return QApplication::exec();
}
