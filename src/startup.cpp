#include "startup.h"

#include "logging.h"
#include "mainwindow.h"
#include "settings.h"

#include <QApplication>
#include <QDebug>
#include <QScreen>
#include <QTranslator>

int g_languageType = 0;

namespace {
const QString englishFile = QStringLiteral(":/Resource/language_en.qm");
const QString simplifiedFile = QStringLiteral(":/Resource/language_zh.qm");
const QString traditionalFile = QStringLiteral(":/Resource/language_tc.qm");
} // namespace

LanguageChoice chooseLanguage(const QString &brand, const QLocale &locale)
{
    if (isFirstBrand(brand) || locale.language() == QLocale::English) {
        qCritical() << "English system";
        return {englishFile, 0};
    }
    if (locale.language() == QLocale::Chinese) {
        qCritical() << "中文系统";
        const QString scriptName = QLocale::scriptToString(locale.script());
        qCritical() << "Lang type: " << scriptName;
        const qsizetype position = scriptName.indexOf(QLatin1String("Traditional"));
        qCritical() << "系统语言：" << locale.name() << locale.name() << position;
        if (position >= 0) {
            qDebug() << "当前语言是繁体中文";
            return {traditionalFile, 2};
        }
        qDebug() << "当前语言是简体中文";
        return {simplifiedFile, 1};
    }
    qCritical() << "default:English system";
    return {englishFile, 0};
}

void installInterfaceLanguage(QTranslator &translator)
{
    ensureCustomizationConfig();
    const QLocale locale = QLocale::system();
    const QString brand = customizationValue(SettingsKey::companyName, QStringLiteral("R-DRIFT")).toString();

    const LanguageChoice choice = chooseLanguage(brand, locale);
    g_languageType = choice.languageType;
    // A missing translation leaves the source texts, which is all a user can be given then.
    (void)translator.load(choice.translationFile);
    QApplication::installTranslator(&translator);
}

int runUpdater(int argc, char *argv[])
{
    installLogHandler();
    QApplication app(argc, argv);
    QTranslator translator;
    installInterfaceLanguage(translator);

    MainWindow window;
    window.move(QGuiApplication::primaryScreen()->geometry().center() - window.rect().center());
    window.show();
    return QApplication::exec();
}
