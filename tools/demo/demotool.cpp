// Stand-in for the fader update tool (FADER.exe) and the USB audio driver installer (Tamtam.exe) of the
// demo firmware packages: one small window, named after the file it was started as. It changes nothing.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool installer =
        QFileInfo(QCoreApplication::applicationFilePath()).baseName() == QLatin1String("Tamtam");
    const QString title =
        installer ? QStringLiteral("USB Audio Driver Installer") : QStringLiteral("Fader Update Tool");
    const QString action = installer ? QStringLiteral("Install") : QStringLiteral("Update");

    QWidget window;
    window.setWindowTitle(title);
    window.resize(420, 200);
    auto *progress = new QProgressBar;
    progress->setValue(0);
    auto *start = new QPushButton(action);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("<b>%1</b> (demo)").arg(title)));
    layout->addWidget(
        new QLabel(QStringLiteral("A stand-in of the demo firmware package: nothing is changed.")));
    layout->addStretch(1);
    layout->addWidget(progress);
    layout->addWidget(start, 0, Qt::AlignRight);

    // Fills the bar in about three seconds, as if something were being done.
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, progress, [&] {
        progress->setValue(progress->value() + 5);
        if (progress->value() >= 100) {
            step.stop();
            start->setEnabled(true);
        }
    });
    QObject::connect(start, &QPushButton::clicked, progress, [&] {
        progress->setValue(0);
        start->setEnabled(false);
        step.start(150);
    });
    window.show();
    return app.exec();
}
