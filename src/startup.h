#pragma once

#include <QStringList>

class MainWindow;
class QByteArray;
class QTranslator;
class QWidget;
class UpdaterLock;

// Interface language of this run, an InterfaceLanguage as its number: 0 English, 1 simplified Chinese,
// 2 traditional Chinese. Written once at start-up, before the main window exists.
extern int g_languageType;

// Start-up's language steps: the customization file ensured, the language chosen from the brand and
// the system locale, g_languageType set and the translation installed (into `translator`, which must
// outlive the windows).
void installInterfaceLanguage(QTranslator &translator);

// Brings `window` to the front whenever a later start finds `lock` held.
void raiseOnLaterStarts(UpdaterLock &lock, QWidget &window);

// Hands the release file the program was started with ("Open with"), the first positional argument, to
// `window` once the event loop runs.
void openReleaseFileArgument(MainWindow &window, const QStringList &positionalArguments);

// The whole program: command line, application, the one-copy lock, customization file, language, window,
// event loop.
// Releases are verified with `releaseKey` (an uncompressed P-256 point), or not at all when it is empty.
int runUpdater(int argc, char *argv[], const QByteArray &releaseKey);
