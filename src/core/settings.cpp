#include "core/settings.h"

#include "platform/filesystem.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

QString ensuredFolder(const QString &path)
{
    QDir dir(path);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    return path;
}

QString tempFolder()
{
    return QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::TempLocation));
}

// The firmware working folders hold programs that are run and trees that are deleted. Here the
// temporary folder may be shared by every user (/tmp): a folder of that name that another user made,
// or a link put in its place, is left alone, and a folder in this user's own cache is taken instead.
// This is the one place that decides; callers take the path once and use exactly that.
QString ensuredWorkingFolder(const QString &name)
{
    const QString path = tempFolder() + QLatin1Char('/') + name;
    Platform::makePrivateFolder(path);
    if (Platform::isOwnPrivateFolder(path))
        return path;
    const QString ownPath =
        QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)) +
        "/kv12r-updater/" + name;
    qCritical() << "working folder is not this user's own, using" << ownPath << "instead of" << path;
    Platform::makePrivateFolder(ownPath);
    if (!Platform::isOwnPrivateFolder(ownPath))
        qCritical() << "working folder" << ownPath << "is not this user's own private folder either";
    return ownPath;
}

} // namespace

QString customizationConfigPath()
{
    const QString folder = ensuredFolder(QCoreApplication::applicationDirPath() + "/customization");
    return folder + "/config.ini";
}

QString firmwareCompressDir()
{
    return ensuredWorkingFolder(QStringLiteral("firmware_compress"));
}

QString firmwareArchivePath()
{
    return firmwareCompressDir() + "/firmware.bin";
}

QString firmwareDecompressionDir()
{
    return ensuredWorkingFolder(QStringLiteral("firmware_decompression"));
}

QString firmwareBurnLockPath()
{
    return firmwareCompressDir() + "/burn.lock";
}

bool isPrivateWorkingFolder(const QString &path)
{
    return Platform::isOwnPrivateFolder(path);
}

void ensureCustomizationConfig()
{
    const QString path = customizationConfigPath();
    if (QFileInfo::exists(path))
        return;
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(SettingsKey::companyName, QStringLiteral("VORTA"));
    settings.setValue(SettingsKey::visibleMcu, 0);
}

QVariant customizationValue(const char *key, const QVariant &fallback)
{
    return QSettings(customizationConfigPath(), QSettings::IniFormat).value(QLatin1String(key), fallback);
}

QString contentBrand()
{
    return customizationValue(SettingsKey::companyName, QStringLiteral("VORTA")).toString();
}

QString languageBrand()
{
    return customizationValue(SettingsKey::companyName, QStringLiteral("R-DRIFT")).toString();
}

bool isFirstBrand(const QString &brand)
{
    return brand == QLatin1String("VORTA") || brand == QLatin1String("VORTA_TEST_Version");
}
