// Stand-in for the package's DSP firmware update tool, for tests and the demo package. It opens one
// window with the tool's title after a given delay and exits when that window is closed.
#include <QApplication>
#include <QCommandLineParser>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

// Looks enough like a DFU tool for the demo; the buttons only move the bar.
QWidget *buildToolWindow(const QString &title)
{
    // The window has no parent; the layouts and widgets added below become its children, so they
    // are deleted along with it.
    auto *window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    window->resize(520, 420);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Device:"), new QLabel(QStringLiteral("USB Audio Device (DFU mode)")));
    form->addRow(QStringLiteral("Current version:"), new QLabel(QStringLiteral("2.1.4")));
    auto *file = new QLineEdit(QStringLiteral("dsp_firmware.bin"));
    auto *browse = new QPushButton(QStringLiteral("Browse..."));
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(file, 1);
    fileRow->addWidget(browse);
    form->addRow(QStringLiteral("Firmware file:"), fileRow);

    auto *progress = new QProgressBar;
    progress->setValue(0);
    auto *upgrade = new QPushButton(QStringLiteral("Upgrade"));
    // The progress bar is the connection's context object, so the lambda never runs once the bar
    // is gone. A click jumps straight to 100 and nothing else happens.
    QObject::connect(upgrade, &QPushButton::clicked, progress, [progress] { progress->setValue(100); });

    auto *layout = new QVBoxLayout(window);
    // The title is escaped so that one holding <, > or & shows as typed rather than being read as
    // rich text.
    layout->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped())));
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addWidget(progress);
    layout->addWidget(upgrade, 0, Qt::AlignRight);
    return window;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in for the DSP firmware update tool"));
    parser.addHelpOption();
    const QCommandLineOption delayOption(QStringLiteral("delay-ms"),
                                         QStringLiteral("Open the window after <ms> milliseconds."),
                                         QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption neverShowOption(QStringLiteral("never-show"),
                                             QStringLiteral("Run without ever opening a window."));
    const QCommandLineOption unmappedOption(QStringLiteral("unmapped"),
                                            QStringLiteral("Create the titled window but never map it."));
    const QCommandLineOption titleOption(QStringLiteral("title"), QStringLiteral("Window title."),
                                         QStringLiteral("text"),
                                         QStringLiteral("Tamtam USB Audio Device Firmware Update"));
    parser.addOptions({delayOption, neverShowOption, unmappedOption, titleOption});
    // Handles --help itself and exits on an unknown option or a missing value, before any of the
    // checks below.
    parser.process(app);

    bool delayOk = false;
    const int delayMs = parser.value(delayOption).toInt(&delayOk);
    // A value such as "1.5", "abc" or "-3" ends the run with code 2, so no window is ever made.
    if (!delayOk || delayMs < 0) {
        std::fprintf(stderr, "dspstandin: --delay-ms needs a non-negative number\n");
        return 2;
    }
    // With no window, nothing here quits the loop, so the process runs until it is stopped from
    // outside.
    if (parser.isSet(neverShowOption))
        return app.exec();

    // Closing the window deletes it, the last window goes and the event loop ends.
    QWidget *window = buildToolWindow(parser.value(titleOption));
    const bool unmapped = parser.isSet(unmappedOption);
    // The window is the timer's context: if the window is deleted before the delay ends, the
    // callback is dropped. With --delay-ms 0 the callback runs as soon as the event loop starts.
    QTimer::singleShot(delayMs, window, [window, unmapped] {
        // winId() creates the native window, title included, without showing it, so the window
        // exists but is never mapped.
        if (unmapped)
            window->winId();
        else
            window->show();
    });
    return app.exec();
}
