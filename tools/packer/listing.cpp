#include "listing.h"

#include "core/firmwareindex.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace Listing {

namespace {

// Servers escape each name in its link; the updater ranks the links as they stand.
QString linkTarget(const QString &name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name, "/"));
}

QString entryName(const QString &target)
{
    return QUrl::fromPercentEncoding(target.toUtf8());
}

// The folder's entries as the updater reads them: an index page as a server writes it (without hidden
// entries), read with the updater's own parser, so that its link rules decide what counts.
QStringList offeredEntries(const QString &releaseDir)
{
    QString page;
    const QFileInfoList entries = QDir(releaseDir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString slash = entry.isDir() ? QStringLiteral("/") : QString();
        page += QStringLiteral("<a href=\"%1\">%2</a>\n")
                    .arg(linkTarget(entry.fileName() + slash), (entry.fileName() + slash).toHtmlEscaped());
    }
    return FirmwareIndex::parseListing(page);
}

} // namespace

QString releaseVersion(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^fw_(.+)\\.7z$"));
    return pattern.match(name).captured(1);
}

QString publishedBrand(const QString &releasePath)
{
    return QFileInfo(releasePath).absoluteDir().dirName();
}

Ranking rank(const QString &releaseDir)
{
    const QStringList entries = offeredEntries(releaseDir);
    Ranking ranking;
    ranking.offered = entryName(FirmwareIndex::newest(entries));
    for (const QString &entry : entries) {
        const QString name = entryName(entry);
        if (releaseVersion(name).isEmpty())
            continue;
        ++ranking.releases;
        if (ranking.newestRelease.isEmpty() ||
            FirmwareIndex::versionLess(releaseVersion(ranking.newestRelease), releaseVersion(name)))
            ranking.newestRelease = name;
    }
    return ranking;
}

} // namespace Listing
