#pragma once

#include "core/archivedownload.h"

#include <QObject>
#include <QString>

// A release that reaches the updater as a file (dropped on the window or named on its command line),
// for a machine without network. It goes through the checks of a download: with a release key its
// signature, found beside the file as the server lays it out ("signatures/<release>.sig") or right
// next to it ("<release>.sig"), must vouch for it under its name, for the brand, not older than the
// installed release, with the file's exact length and SHA-256. It is then copied into the archive file
// the download writes, whole or not at all; the user's file is only read.
namespace ReleaseFile {
Q_NAMESPACE

// Far above any release (tens of MB: the package's tools and firmware images, compressed), yet small
// enough that a disk image or video dropped by mistake is not copied into the working folder. With a
// release key the signed length bounds the copy as well.
inline constexpr qint64 kMaxSize = qint64(1) << 30;

// Why a path cannot be a release at all.
enum class Unfit
{
    None,
    Name, // not named fw_<version>.7z
    Folder,
    Unreadable, // missing, not a regular file, or could not be read
    Empty,
    TooLarge, // above kMaxSize
};
Q_ENUM_NS(Unfit)

// Whether `name` is a release's name: "fw_<version>.7z", the version as a signature may name it.
bool isReleaseName(const QString &name);

// The checks that need no more than the file's name and kind; nothing is opened.
Unfit inspect(const QString &path);

struct Outcome
{
    // Not None when the file turned out to be no release; `result` then says nothing.
    Unfit unfit = Unfit::None;
    // Saved, NotVerified, OlderThanInstalled or WriteError.
    ArchiveDownload::Result result = ArchiveDownload::Result::WriteError;
    // The version the verified statement gives; empty without a release key.
    QString verifiedVersion;
};

// Checks the release at `path` as a download of it would be checked (with `request`'s key, brand and
// installed version) and copies it into `request.localPath`. Its address and time limits do not apply.
Outcome install(const QString &path, const ArchiveDownload::Request &request);

} // namespace ReleaseFile
