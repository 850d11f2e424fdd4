#pragma once

#include <QLocale>
#include <QString>

// The interface languages, numbered as the process-wide language type stores them.
enum class InterfaceLanguage
{
    English = 0,
    SimplifiedChinese = 1,
    TraditionalChinese = 2,
};

// The language a stored language type stands for; any unknown number reads as English.
InterfaceLanguage languageFromType(int languageType);

struct LanguageChoice
{
    QString translationFile;
    InterfaceLanguage language = InterfaceLanguage::English;
};

// The translation to install for a brand under a system locale; logs the reason as it decides.
LanguageChoice chooseLanguage(const QString &brand, const QLocale &locale);

enum class GuideKind
{
    Ui,
    Dsp,
};

// The guide a help button's number stands for: 0 the UI guide, any other the DSP guide.
GuideKind guideKindFromNumber(int kind);

// The user guide of a kind for a brand and language, as a path below the program's folder
// ("/doc/<name>.pdf"): the first brand has guides of its own in one language, every other brand the
// unbranded guides in the interface language.
QString guidePath(const QString &brand, InterfaceLanguage language, GuideKind kind);
