/*
 * Checks a release file as a download would be checked, then copies it into the download's archive
 * file. install first runs the name and kind checks in inspect and the installed-version order.
 * When the request carries a release key, it then reads the signature beside the file, checks the
 * statement and compares lengths, all before any byte is copied. copy streams the file into
 * ArchiveWriter's slices under a byte limit. The writer's mismatch then compares what was written
 * with the statement, and commit finishes the archive file.
 */
#include "core/releasefile.h"

#include "core/archivewriter.h"
#include "core/firmwareindex.h"
#include "core/installedrelease.h"
#include "core/releasesignature.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace ReleaseFile {

namespace {

// The signature file's content: the first of the server's layout and a file right beside the release
// that is a regular file and opens. Empty when there is none.
QByteArray readSignature(const QFileInfo &release)
{
    const QString path = release.absoluteFilePath();
    // The server's layout is tried first and the plain "<release>.sig" beside the file second, so
    // the first of them that opens wins.
    for (const QString &candidate : {ReleaseSignature::fileFor(path), path + QStringLiteral(".sig")}) {
        // A pipe or device of that name would hold the open, or feed it without end.
        if (!QFileInfo(candidate).isFile())
            continue;
        QFile file(candidate);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        qDebug().noquote() << "signature of" << release.fileName() << "read from" << candidate;
        // Reading one byte past the limit lets an oversized signature be told apart from one
        // exactly at the limit.
        return file.read(ReleaseSignature::kMaxFileSize + 1);
    }
    return {};
}

// Copies `source` into `writer`; more than `limit` bytes ends the copy with nothing more written.
enum class Copy
{
    Done,
    ReadFailed,
    TooLong
};
Copy copy(QFile &source, ArchiveWriter &writer, qint64 limit)
{
    qint64 total = 0;
    for (;;) {
        // Data is read straight into the writer's next slice, so no extra buffer is needed. Each
        // read asks for at most kSliceSize bytes.
        const qint64 got = source.read(writer.nextSlice(), ArchiveWriter::kSliceSize);
        if (got < 0)
            return Copy::ReadFailed;
        if (got == 0)
            return Copy::Done;
        // The file may grow while it is read.
        total += got;
        // The limit is checked before writing, so the slice that crosses it is never written.
        if (total > limit)
            return Copy::TooLong;
        writer.write(got);
    }
}

// result keeps its WriteError default here, which callers ignore because unfit is set.
Outcome unfit(Unfit why)
{
    Outcome outcome;
    outcome.unfit = why;
    return outcome;
}

Outcome refused(ArchiveDownload::Result result, const QString &release, const QString &why)
{
    qWarning().noquote() << "release" << release << "not verified:" << why;
    Outcome outcome;
    outcome.result = result;
    return outcome;
}

} // namespace

bool isReleaseName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^fw_([A-Za-z0-9._-]+)\\.7z$"));
    const QRegularExpressionMatch match = pattern.match(name);
    // The name must also carry a version that FirmwareIndex::parseVersion accepts, so a name
    // matching the pattern can still be refused.
    return match.hasMatch() && !FirmwareIndex::parseVersion(match.captured(1)).isEmpty();
}

Unfit inspect(const QString &path)
{
    const QFileInfo info(path);
    // Folders are tested before the name, so a folder named like a release still reports Folder.
    if (info.isDir())
        return Unfit::Folder;
    if (!isReleaseName(info.fileName()))
        return Unfit::Name;
    // isFile is false for pipes and devices, so they are refused here rather than read.
    if (!info.isFile() || !info.isReadable())
        return Unfit::Unreadable;
    if (info.size() == 0)
        return Unfit::Empty;
    // The test is made against the size at inspection time. copy() enforces the limit again while
    // reading.
    if (info.size() > kMaxSize)
        return Unfit::TooLarge;
    return Unfit::None;
}

Outcome install(const QString &path, const ArchiveDownload::Request &request)
{
    const QFileInfo info(path);
    const QString release = info.fileName();
    qDebug().noquote() << "release" << release << "from the file" << info.absoluteFilePath();
    if (const Unfit why = inspect(path); why != Unfit::None)
        return unfit(why);
    // With an empty installed version nothing counts as older, so a first install always passes
    // this check.
    if (InstalledRelease::isOlder(InstalledRelease::versionOfName(release), request.installedVersion)) {
        qWarning().noquote() << "release" << release << "is older than the installed"
                             << request.installedVersion << "and is not installed";
        Outcome outcome;
        outcome.result = ArchiveDownload::Result::OlderThanInstalled;
        return outcome;
    }

    std::optional<ReleaseSignature::Statement> statement;
    // Without a key the file is copied unverified, and verifiedVersion stays empty.
    if (request.releaseKey.isEmpty()) {
        qWarning() << "releases are not verified: this build has no release key";
    } else {
        const QByteArray signature = readSignature(info);
        if (signature.isEmpty())
            return refused(ArchiveDownload::Result::NotVerified, release,
                           QStringLiteral("no signature beside it"));
        ArchiveDownload::Result refusal = ArchiveDownload::Result::NotVerified;
        QString problem;
        // The statement is checked against the bare file name, not against the path the user gave.
        statement = ArchiveDownload::checkStatement(signature, request, release, &refusal, &problem);
        if (!statement)
            return refused(refusal, release, problem);
        // Refused before a byte is copied, as a download announced longer than signed is.
        if (info.size() != statement->length)
            return refused(
                ArchiveDownload::Result::NotVerified, release,
                QStringLiteral("file of %1 bytes, signed as %2").arg(info.size()).arg(statement->length));
    }

    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return unfit(Unfit::Unreadable);
    ArchiveWriter writer(request.localPath, statement.has_value());
    // With a key the signed length bounds the copy, otherwise kMaxSize does. This also catches a
    // file that grew after the size checks above.
    switch (copy(source, writer, statement ? statement->length : kMaxSize)) {
    case Copy::ReadFailed:
        qWarning().noquote() << "release" << release << "could not be read:" << source.errorString();
        return unfit(Unfit::Unreadable);
    case Copy::TooLong:
        // The same overrun counts as failed verification with a key, and as an oversized file
        // without one.
        if (statement)
            return refused(
                ArchiveDownload::Result::NotVerified, release,
                QStringLiteral("file longer than its signed length of %1 bytes").arg(statement->length));
        return unfit(Unfit::TooLarge);
    case Copy::Done:
        break;
    }
    Outcome outcome;
    // A writer failure returns with result still at its WriteError default.
    if (!writer.ok())
        return outcome;
    if (statement) {
        // This compares what was actually written with the statement, so a file changed after the
        // length check is still refused.
        const QString problem = writer.mismatch(*statement);
        if (!problem.isEmpty())
            return refused(ArchiveDownload::Result::NotVerified, release, problem);
        qDebug().noquote() << "release" << release << "verified";
        // verifiedVersion is set before commit, so a failed commit returns it with result still
        // WriteError.
        outcome.verifiedVersion = statement->version;
    }
    if (writer.commit())
        outcome.result = ArchiveDownload::Result::Saved;
    return outcome;
}

} // namespace ReleaseFile
