#include "core/settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#ifdef Q_OS_UNIX
// A folder of this user's, no link to somewhere else, and private (0700): the extraction refuses any
// other, and the other users of a shared temporary folder must not see into it.
bool isOwnFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status = {};
    if (::lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    return (status.st_mode & 07777) == S_IRWXU || ::chmod(name.constData(), S_IRWXU) == 0;
}

// Made private from the start, never widened for a moment; whatever is there already is left alone.
void makePrivateFolder(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    ::mkdir(QFile::encodeName(path).constData(), S_IRWXU);
}
#endif

// The firmware working folders hold programs that are run and trees that are deleted. Here the
// temporary folder may be shared by every user (/tmp): a folder of that name that another user made,
// or a link put in its place, is left alone, and a folder in this user's own cache is taken instead.
// This is the one place that decides; callers take the path once and use exactly that.
QString ensuredWorkingFolder(const QString &name)
{
    const QString path = tempFolder() + QLatin1Char('/') + name;
#ifdef Q_OS_UNIX
    makePrivateFolder(path);
    if (isOwnFolder(path))
        return path;
    const QString ownPath =
        QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)) +
        "/kv12r-updater/" + name;
    qCritical() << "working folder is not this user's own, using" << ownPath << "instead of" << path;
    makePrivateFolder(ownPath);
    if (!isOwnFolder(ownPath))
        qCritical() << "working folder" << ownPath << "is not this user's own private folder either";
    return ownPath;
#else
    return ensuredFolder(path);
#endif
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
#ifdef Q_OS_UNIX
    return isOwnFolder(path);
#else
    // The temporary folder is in the user's own profile there.
    Q_UNUSED(path);
    return true;
#endif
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
