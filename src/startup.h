#pragma once

#include <QLocale>
#include <QString>

class QTranslator;

// Interface language of this run: 0 English, 1 simplified Chinese, 2 traditional Chinese.
// Written once at start-up, before the main window exists.
extern int g_languageType;

struct LanguageChoice
{
    QString translationFile;
    int languageType = 0;
};

// The translation to install for a brand under a system locale; logs the reason as it decides.
LanguageChoice chooseLanguage(const QString &brand, const QLocale &locale);

// Start-up's language steps: the customization file ensured, the language chosen from the brand and
// the system locale, g_languageType set and the translation installed (into `translator`, which must
// outlive the windows).
void installInterfaceLanguage(QTranslator &translator);

// The whole program: application, customization file, language, window, event loop.
int runUpdater(int argc, char *argv[]);
