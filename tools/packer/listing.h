#pragma once

#include <QString>

// A brand folder as the updater sees it through the server's index, for the packer's checks: the
// updater's own link rules and version order, applied to the folder's files.
namespace Listing {

// The version of a release named "fw_<version>.7z", empty for any other name.
QString releaseVersion(const QString &name);
// The brand a release is published for: the name of the folder it is published in.
QString publishedBrand(const QString &releasePath);

// What the updater makes of the brand folder `releaseDir` as a server lists it (hidden entries left
// out, folders with a slash): the entry it offers, the newest of the entries named as releases by the
// versions they were packed with, and how many of those there are; names as in the folder.
struct Ranking
{
    QString offered;
    QString newestRelease;
    int releases = 0;
};
Ranking rank(const QString &releaseDir);

} // namespace Listing
