#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The firmware server's releases: where a brand's releases live, what its folder listing offers and
// which release is the newest.
namespace FirmwareIndex {

// "firmware/KV12R/<brand>", the brand's release folder below the server's root.
QString brandFolder(const QString &brand);
// "<server>/firmware/KV12R/<brand>/", the address of the brand's listing.
QString listingUrl(const QString &server, const QString &brand);
// The address of one release of the listing.
QString releaseUrl(const QString &server, const QString &brand, const QString &release);

// The link targets of a server's folder listing that can name an entry of the listed folder itself;
// links elsewhere (the parent folder, absolute paths, sort orders, other sites) are left out.
QStringList parseListing(const QString &html);

// The version key of a name: the numbers after its first "V" (any case); empty without one.
QList<int> parseVersion(const QString &name);
// Version order: keys compared number by number (missing numbers count as 0), then the names as text.
bool versionLess(const QString &a, const QString &b);
// The entry that sorts first from the newest version down; empty for no entries.
QString newest(const QStringList &entries);

// The most a listing may hold, far above any real folder listing: the server may send without end.
inline constexpr qint64 maxListingBytes = 1024 * 1024;

// Fetches the listing at `url` and returns its entries; empty when the server cannot be reached,
// answers with an error, stalls for `transferTimeoutMs`, sends more than maxListingBytes or has not
// finished after `deadlineMs` (a server that sends a byte now and then is never silent for long).
// Turns the event loop while it waits.
QStringList fetch(const QString &url, int transferTimeoutMs, int deadlineMs);

} // namespace FirmwareIndex
