/*
 * Gives the program's paths: the customization file next to the executable, and the working
 * folders under the system temp folder. Each folder is created on demand. It also writes the
 * default customization file once.
 */
#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

QString ensuredFolder(const QString &path)
{
    // mkpath creates any missing parents too; its result is not checked, so the path is returned
    // even when creation failed.
    QDir dir(path);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    return path;
}

QString tempFolder()
{
    // Forward slashes, so that the "/..." suffixes appended to it match.
    return QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::TempLocation));
}

} // namespace

QString customizationConfigPath()
{
    const QString folder = ensuredFolder(QCoreApplication::applicationDirPath() + "/customization");
    return folder + "/config.ini";
}

QString firmwareCompressDir()
{
    return ensuredFolder(tempFolder() + "/firmware_compress");
}

QString firmwareArchivePath()
{
    return firmwareCompressDir() + "/firmware.bin";
}

QString firmwareDecompressionDir()
{
    return ensuredFolder(tempFolder() + "/firmware_decompression");
}

void ensureCustomizationConfig()
{
    const QString path = customizationConfigPath();
    // An existing file is left as it is, even if it lacks these keys.
    if (QFileInfo::exists(path))
        return;
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(SettingsKey::companyName, QStringLiteral("VORTA"));
    settings.setValue(SettingsKey::visibleMcu, 0);
}

bool isFirstBrand(const QString &brand)
{
    // An exact, case-sensitive comparison.
    return brand == QLatin1String("VORTA") || brand == QLatin1String("VORTA_TEST_Version");
}
