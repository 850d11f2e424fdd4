#include "startup.h"

#include "core/logging.h"
#include "mainwindow.h"
#include "core/language.h"
#include "core/settings.h"
#include "platform/endrequests.h"

#include <QApplication>
#include <QScreen>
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

int runUpdater(int argc, char *argv[], const QByteArray &releaseKey)
{
    installLogHandler();
    QApplication app(argc, argv);
    // From here on a request to end waits in the event loop for the window to take it.
    Platform::EndRequestWatcher endRequests;
    QTranslator translator;
    installInterfaceLanguage(translator);

    MainWindow window;
    window.setReleaseKey(releaseKey);
    QObject::connect(&endRequests, &Platform::EndRequestWatcher::endRequested, &window, &MainWindow::requestEnd);
    window.move(QGuiApplication::primaryScreen()->geometry().center() - window.rect().center());
    window.show();
    return QApplication::exec();
}
