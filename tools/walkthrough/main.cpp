// kv12r-walkthrough: one whole online update in a real updater window, step by step, with a
// simulated mixer. Prints every step, saves a picture of each, exits 0 when all of them pass.

#include "walkthrough.h"

#include "core/logging.h"
#include "startup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTranslator>

int main(int argc, char *argv[])
{
    // On an X server without a desktop session, Qt would start a session bus of its own (where the
    // desktop's D-Bus tools are installed) that outlives the walk-through. It needs none.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kv12r-no-session-bus");
    installLogHandler();
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Walks the updater through model page, online release, download, handshake and burn."));
    parser.addHelpOption();
    const QCommandLineOption shots(QStringLiteral("shots"), QStringLiteral("Folder for the screenshots."),
                                   QStringLiteral("dir"),
                                   QDir::tempPath() + QStringLiteral("/kv12r-walkthrough"));
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("Firmware server (scheme, host, port) instead of the built-in one."),
        QStringLiteral("url"));
    const QCommandLineOption expect(QStringLiteral("expect-version"),
                                    QStringLiteral("Release name the online page must show as the newest."),
                                    QStringLiteral("name"));
    parser.addOptions({shots, server, expect});
    parser.process(app);

    // Customization and language exactly as the program's start-up chooses them.
    QTranslator translator;
    installInterfaceLanguage(translator);

    Walkthrough walkthrough({parser.value(shots), parser.value(server), parser.value(expect),
                             QCoreApplication::applicationDirPath() + QStringLiteral("/mixersim")});
    return walkthrough.run();
}
