// kv12r-walkthrough: one whole online update in a real updater window, step by step, with a
// simulated mixer. Prints every step, saves a picture of each, exits 0 when all of them pass.

#include "walkthrough.h"

#include "core/logging.h"
#include "startup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTranslator>

#include <cstdio>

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
    // Where the mixer cannot be started from here (the Windows build under Wine; the simulated mixer is
    // a Linux program), the caller starts it and names its port and the file it reports to.
    const QCommandLineOption mixerPort(QStringLiteral("mixer-port"),
                                       QStringLiteral("Port of a simulated mixer started by the caller."),
                                       QStringLiteral("port"));
    const QCommandLineOption mixerLog(QStringLiteral("mixer-log"),
                                      QStringLiteral("File that mixer writes its reports to."),
                                      QStringLiteral("file"));
    // Under Wine the serial library never learns of the mixer's reply (commevent shows why); the window
    // then runs the script after its silent handshake, which is what a mixer in burn mode needs.
    const QCommandLineOption replyUnseen(
        QStringLiteral("reply-unseen"),
        QStringLiteral("The mixer's reply cannot reach the program: a handshake without it passes when the "
                       "mixer went into burn mode and the script runs."));
    parser.addOptions({shots, server, expect, mixerPort, mixerLog, replyUnseen});
    parser.process(app);

    // Customization and language exactly as the program's start-up chooses them.
    QTranslator translator;
    installInterfaceLanguage(translator);

    if (parser.isSet(mixerPort) != parser.isSet(mixerLog)) {
        std::fputs("--mixer-port and --mixer-log go together\n", stderr);
        return 2;
    }
    Walkthrough walkthrough({parser.value(shots), parser.value(server), parser.value(expect),
                             QCoreApplication::applicationDirPath() + QStringLiteral("/mixersim"),
                             parser.value(mixerPort), parser.value(mixerLog), parser.isSet(replyUnseen)});
    return walkthrough.run();
}
