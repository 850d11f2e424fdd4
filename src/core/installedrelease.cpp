#include "core/installedrelease.h"

#include "core/firmwareindex.h"

#include <QSettings>
#include <QStringList>
#include <QUrl>

namespace InstalledRelease {

namespace {

QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QLatin1String(kOrganization),
                     QLatin1String(kApplication));
}

// A brand may hold characters that the settings read as a group separator.
QString key(const QString &brand)
{
    return QStringLiteral("installed/") + QString::fromLatin1(QUrl::toPercentEncoding(brand));
}

// The version's numbers alone, without trailing zeros: "V1.0.12" for V1.0.12, fw_V1.0.12 and
// V1.0.12.0, so that versionLess orders by the numbers and never by how the names are written.
QString plainVersion(const QString &version)
{
    QList<int> numbers = FirmwareIndex::parseVersion(version);
    while (!numbers.isEmpty() && numbers.constLast() == 0)
        numbers.removeLast();
    QStringList parts;
    for (const int number : std::as_const(numbers))
        parts << QString::number(number);
    return QLatin1Char('V') + parts.join(QLatin1Char('.'));
}

} // namespace

QString version(const QString &brand)
{
    return store().value(key(brand)).toString();
}

void record(const QString &brand, const QString &version)
{
    if (isOlder(version, InstalledRelease::version(brand)))
        return;
    QSettings settings = store();
    settings.setValue(key(brand), version);
}

bool isOlder(const QString &candidate, const QString &installed)
{
    return !installed.isEmpty() &&
           FirmwareIndex::versionLess(plainVersion(candidate), plainVersion(installed));
}

QString versionOfName(const QString &releaseName)
{
    return releaseName.endsWith(QLatin1String(".7z"), Qt::CaseInsensitive) ? releaseName.chopped(3)
                                                                           : releaseName;
}

} // namespace InstalledRelease
