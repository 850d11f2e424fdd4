/*
 * Reads the command line with help and version options, plus Qt's own options registered but
 * hidden, so that the parser does not reject them. A parse error gives exit code 2 with the error
 * and the usage text; help or version gives code 0 with their text. Otherwise the exit code stays
 * unset, and the program goes on with the positional arguments, which are filled in every case.
 * printCommandLineText writes the text to standard output when the code is 0 and to standard error
 * otherwise.
 */
#include "commandline.h"

#include <QCommandLineParser>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// The options QGuiApplication and QApplication take from the command line: accepted here so that the
// application object still finds them.
const char *const qtOptionsWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                          "qwindowgeometry", "geometry", "qwindowtitle", "title",
                                          "qwindowicon", "icon", "session", "style", "stylesheet",
                                          "display", "name", "qmljsdebugger"};
// These take no value, so the word after them stays an ordinary argument.
const char *const qtFlags[] = {"reverse", "widgetcount", "testability", "nograb", "dograb", "sync"};

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Qt's own options have a single dash and long names.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("Brings the KV12R mixer's firmware up to date."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and exits."));
    parser.addOption(help);
    parser.addOption(version);
    for (const char *name : qtOptionsWithValue) {
        // Giving a value name makes the parser take the next argument as the value: "-style
        // fusion" leaves no stray "fusion" among the positional arguments.
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : qtFlags) {
        QCommandLineOption option{QString::fromLatin1(name)};
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    CommandLine commandLine;
    // An unknown option makes parse fail, and the exit code is 2.
    if (!parser.parse(arguments)) {
        commandLine.exitCode = 2;
        commandLine.text = parser.errorText() + QStringLiteral("\n\n") + parser.helpText();
    } else if (parser.isSet(help)) {
        commandLine.exitCode = 0;
        commandLine.text = parser.helpText();
    } else if (parser.isSet(version)) {
        commandLine.exitCode = 0;
        commandLine.text = QStringLiteral("KV12R Update Tool " UPDATER_VERSION "\n");
    }
    commandLine.positionalArguments = parser.positionalArguments();
    return commandLine;
}

void printCommandLineText(const CommandLine &commandLine)
{
    // An unset exit code is not equal to 0, so its text would also go to standard error.
    FILE *stream = commandLine.exitCode == 0 ? stdout : stderr;
#ifdef Q_OS_WIN
    // Unless the output was redirected, a GUI program writes nowhere: into the console it was started from.
    if (_fileno(stream) < 0 && AttachConsole(ATTACH_PARENT_PROCESS))
        (void)freopen("CONOUT$", "w", stream);
#endif
    std::fputs(commandLine.text.toLocal8Bit().constData(), stream);
    // The text is flushed at once because the program ends right after printing.
    std::fflush(stream);
}
