#include "startup.h"

#include "commandline.h"
#include "core/logging.h"
#include "mainwindow.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/updaterlock.h"
#include "platform/endrequests.h"
#include "platform/processtree.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QTranslator>

int g_languageType = 0;

void installInterfaceLanguage(QTranslator &translator)
{
    ensureCustomizationConfig();
    const QLocale locale = QLocale::system();
    const LanguageChoice choice = chooseLanguage(languageBrand(), locale);
    g_languageType = static_cast<int>(choice.language);
    // A missing translation leaves the source texts, which is all a user can be given then.
    (void)translator.load(choice.translationFile);
    QApplication::installTranslator(&translator);
}

void raiseOnLaterStarts(UpdaterLock &lock, QWidget &window)
{
    QObject::connect(&lock, &UpdaterLock::laterStartSeen, &window, [&window] {
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window.raise();
        window.activateWindow();
    });
}

namespace {

// Read before anything else, by an application object that needs no display.
CommandLine readCommandLine(int &argc, char *argv[])
{
    const QCoreApplication reader(argc, argv);
    return parseCommandLine(QCoreApplication::arguments());
}

} // namespace

void openReleaseFileArgument(MainWindow &window, const QStringList &positionalArguments)
{
    if (positionalArguments.isEmpty())
        return;
    QTimer::singleShot(0, &window, [&window, path = positionalArguments.first()] { window.openReleaseFile(path); });
}

int runUpdater(int argc, char *argv[], const QByteArray &releaseKey)
{
    // --help, --version and a mistyped option end the program before it writes a file or takes its lock.
    const CommandLine commandLine = readCommandLine(argc, argv);
    if (commandLine.exitCode) {
        printCommandLineText(commandLine);
        return *commandLine.exitCode;
    }
    // The log file belongs to the copy that runs: until this one knows it is that copy, standard error.
    installConsoleLogHandler();
    QApplication app(argc, argv);
    // From here on a request to end waits in the event loop for the window to take it.
    Platform::EndRequestWatcher endRequests;
    UpdaterLock lock;
    const bool alone = lock.acquire();
    if (alone)
        installLogHandler();
    QTranslator translator;
    installInterfaceLanguage(translator);
    // A burn that an earlier copy left running when it was ended (killed, crashed) still reads its package.
    const bool earlierBurnRuns = alone && isPrivateWorkingFolder(firmwareCompressDir()) &&
                                 Platform::processTreeRuns(firmwareBurnLockPath());
    if (!alone || earlierBurnRuns) {
        // The box closes this copy; the running one keeps its window, its workspace and its burn.
        MainWindow::showMessageBox(
            nullptr, QMessageBox::Warning, MainWindow::tr("Warning"),
            earlierBurnRuns ? MainWindow::tr("A firmware burn that an earlier start of the update tool began is "
                                             "still running. Please start the update tool again once it has ended.")
                            : MainWindow::tr("The update tool is already running. Please continue in its window."));
        if (earlierBurnRuns)
            qWarning() << "a burn of an earlier start still runs: its package is left alone";
        qWarning() << "this copy ends when the user closes its notice";
        QObject::connect(&endRequests, &Platform::EndRequestWatcher::endRequested, &app, &QCoreApplication::quit);
        return QApplication::exec();
    }

    MainWindow window;
    raiseOnLaterStarts(lock, window);
    window.setReleaseKey(releaseKey);
    QObject::connect(&endRequests, &Platform::EndRequestWatcher::endRequested, &window, &MainWindow::requestEnd);
    window.move(QGuiApplication::primaryScreen()->geometry().center() - window.rect().center());
    window.show();
    openReleaseFileArgument(window, commandLine.positionalArguments);
    return QApplication::exec();
}
