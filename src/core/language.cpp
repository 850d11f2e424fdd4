/*
 * Maps stored language numbers, system locales and help-button numbers to an interface language,
 * its translation resource and a user guide path. chooseLanguage picks the translation from the
 * brand and the locale, and the language it returns is meant to go, together with a GuideKind from
 * guideKindFromNumber, into guidePath.
 */
#include "core/language.h"

#include "core/settings.h"

#include <QDebug>

namespace {
const QString englishFile = QStringLiteral(":/Resource/language_en.qm");
const QString simplifiedFile = QStringLiteral(":/Resource/language_zh.qm");
const QString traditionalFile = QStringLiteral(":/Resource/language_tc.qm");
} // namespace

InterfaceLanguage languageFromType(int languageType)
{
    switch (languageType) {
    case 1:
        return InterfaceLanguage::SimplifiedChinese;
    case 2:
        return InterfaceLanguage::TraditionalChinese;
    default:
        return InterfaceLanguage::English;
    }
}

LanguageChoice chooseLanguage(const QString &brand, const QLocale &locale)
{
    // The brand test comes before the locale tests, so the first brand is shown in English even
    // under a Chinese locale.
    if (isFirstBrand(brand) || locale.language() == QLocale::English) {
        qInfo() << "English system";
        return {englishFile, InterfaceLanguage::English};
    }
    if (locale.language() == QLocale::Chinese) {
        qInfo() << "中文系统";
        const QString scriptName = QLocale::scriptToString(locale.script());
        qDebug() << "Lang type: " << scriptName;
        // The script is matched by its name. Any script whose name contains "Traditional" selects
        // the traditional file, and every other Chinese script, including an unspecified one,
        // falls to simplified.
        const qsizetype position = scriptName.indexOf(QLatin1String("Traditional"));
        qDebug() << "系统语言：" << locale.name() << position;
        if (position >= 0) {
            qDebug() << "当前语言是繁体中文";
            return {traditionalFile, InterfaceLanguage::TraditionalChinese};
        }
        qDebug() << "当前语言是简体中文";
        return {simplifiedFile, InterfaceLanguage::SimplifiedChinese};
    }
    qInfo() << "default:English system";
    return {englishFile, InterfaceLanguage::English};
}

GuideKind guideKindFromNumber(int kind)
{
    // Only 0 selects the UI guide, so negative numbers and numbers above 1 all give the DSP guide.
    return kind == 0 ? GuideKind::Ui : GuideKind::Dsp;
}

QString guidePath(const QString &brand, InterfaceLanguage language, GuideKind kind)
{
    const QString guide = kind == GuideKind::Ui ? QStringLiteral("/doc/ui_") : QStringLiteral("/doc/dsp_");
    // The first brand's guide does not depend on the language, so the language switch below is
    // never reached for it.
    if (isFirstBrand(brand))
        return guide + QStringLiteral("vorta.pdf");
    QString suffix;
    switch (language) {
    case InterfaceLanguage::SimplifiedChinese:
        suffix = QStringLiteral("zh");
        break;
    case InterfaceLanguage::TraditionalChinese:
        suffix = QStringLiteral("tc");
        break;
    case InterfaceLanguage::English:
        suffix = QStringLiteral("en");
        break;
    }
    // For example, the DSP kind in Traditional Chinese for any other brand gives
    // "/doc/dsp_noLogo_tc.pdf".
    return guide + QStringLiteral("noLogo_") + suffix + QStringLiteral(".pdf");
}
