/*
 * Checks a published release archive the way the updater will take it, and prints a verdict for
 * each check. verify loads the public point and takes the brand from the request or from the
 * folder the release is published in. It then runs three checks. layout unpacks the archive with
 * the package password and checks its structure. signature verifies the signed statement beside
 * the archive against the file's name, version, length and SHA-256. listing confirms that the
 * folder's listing would offer this archive as the newest. The result is true only when all three
 * pass.
 */
#include "verify.h"

#include "core/firmwareindex.h"
#include "core/packagelayout.h"
#include "core/releasesignature.h"
#include "listing.h"
#include "sevenzip/sevenzip.h"
#include "signing.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>
#include <utility>

namespace Verify {

namespace {

// Outcome of one check: whether it passed, and the text printed after the check's name.
struct Check
{
    bool passed;
    QString text;
};

// Every failing check's text starts with "FAILED: ", so it stands out among the "ok" lines.
Check failed(const QString &why)
{
    return {false, QStringLiteral("FAILED: ") + why};
}

// Unpacked with the updater's password, rules and limits into a private folder of our own, as the
// updater unpacks into its workspace.
Check layout(const QString &archive)
{
    // The folder is removed, with everything unpacked into it, when the function returns.
    const QTemporaryDir folder; // mode 0700, which the extraction insists on
    if (!folder.isValid())
        return failed(QStringLiteral("cannot make a folder to unpack into: %1").arg(folder.errorString()));
    try {
        // Library and Extractor live only inside the try. Any SevenZip::Error from loading the
        // library or from extracting becomes a failed check instead of leaving verify.
        const SevenZip::Library library;
        SevenZip::Extractor(library, PackageLayout::archivePassword()).extract(archive, folder.path());
    } catch (const SevenZip::Error &error) {
        return failed(QStringLiteral("the updater cannot unpack it with the package password: %1")
                          .arg(error.message()));
    }
    // findRoot gives an empty root, with a reason, unless the archive holds exactly one package
    // folder.
    const PackageLayout::Lookup lookup = PackageLayout::findRoot(folder.path());
    if (lookup.root.isEmpty())
        return failed(QStringLiteral("the archive must hold one package folder: %1").arg(lookup.problem));
    const QStringList problems = PackageLayout::problems(QFileInfo(lookup.root));
    if (!problems.isEmpty())
        return failed(problems.join(QStringLiteral("; ")));
    // The passing line lists the package's programs: one flash script per UI version, then the
    // three fixed tools, all named by PackageLayout.
    QStringList programs;
    for (const QString &version : PackageLayout::uiVersions(lookup.root))
        programs << PackageLayout::flashScript(version);
    programs << PackageLayout::dspTool() << PackageLayout::faderTool() << PackageLayout::driverInstaller();
    return {true, QStringLiteral("ok (%1)").arg(programs.join(QStringLiteral(", ")))};
}

// Finds the signature file that ReleaseSignature::fileFor names for the archive and verifies it.
// It then compares, in this order: the brand and file name through mismatch, the version against
// the name, the byte length, and last the SHA-256, the only check that reads the whole archive.
Check signature(const QFileInfo &release, const QByteArray &publicKey, const QString &brand)
{
    QFile file(ReleaseSignature::fileFor(release.absoluteFilePath()));
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("missing: there is no %1, and the updater refuses a release without it "
                                     "(sign it with --key and --sign)")
                          .arg(file.fileName()));
    QString problem;
    const std::optional<ReleaseSignature::Statement> statement =
        ReleaseSignature::verify(file.read(ReleaseSignature::kMaxFileSize + 1), publicKey, &problem);
    // mismatch runs only on a verified statement, and its result replaces `problem`. When there is
    // no statement, `problem` keeps verify's reason.
    if (statement)
        problem = ReleaseSignature::mismatch(*statement, brand, release.fileName());
    if (!problem.isEmpty())
        return failed(problem);
    // The packer signs the version the name gives; any other makes the name promise what it is not.
    const QString version = Listing::releaseVersion(release.fileName());
    if (statement->version != version)
        return failed(QStringLiteral("signed as the version %1, but the name %2 gives %3")
                          .arg(statement->version, release.fileName(),
                               version.isEmpty() ? QStringLiteral("none") : version));
    // For example, an archive of 1000 bytes signed as 999 fails here, before any hashing.
    if (release.size() != statement->length)
        return failed(
            QStringLiteral("archive of %1 bytes, signed as %2").arg(release.size()).arg(statement->length));
    // An unreadable archive gives an empty hash and is reported separately from a mismatch.
    const QByteArray sha256 = Signing::fileSha256(release.filePath());
    if (sha256.isEmpty())
        return failed(QStringLiteral("cannot read %1").arg(release.filePath()));
    if (sha256 != statement->sha256)
        return failed(QStringLiteral("archive does not match its signed SHA-256"));
    return {true, QStringLiteral("ok (brand %1, version %2, length %3, sha256 %4)")
                      .arg(statement->brand, statement->version)
                      .arg(statement->length)
                      .arg(QString::fromLatin1(statement->sha256.toHex()))};
}

// First requires a name of the form fw_<version>.7z whose version FirmwareIndex can parse. It then
// asks Listing::rank which release in the archive's folder the updater would offer; the check
// passes only if that is this file's name.
Check listing(const QFileInfo &release)
{
    const QString name = release.fileName();
    if (FirmwareIndex::parseVersion(Listing::releaseVersion(name)).isEmpty())
        return failed(QStringLiteral("%1 is not a release name: a release is named fw_<version>.7z with a "
                                     "version number, as in fw_V1.0.12.7z")
                          .arg(name));
    const Listing::Ranking ranking = Listing::rank(release.absolutePath());
    if (ranking.offered != name)
        return failed(QStringLiteral("the updater would offer %1, not %2").arg(ranking.offered, name));
    // The pass text tells a lone release apart from the newest of several, as in "the newest of 3
    // releases".
    return {true, ranking.releases == 1 ? QStringLiteral("the only release")
                                        : QStringLiteral("the newest of %1 releases").arg(ranking.releases)};
}

} // namespace

// Stops before any check, with a message on standard error, when the release is not a regular file
// or the key file yields no P-256 public point.
bool verify(const Request &request)
{
    const QFileInfo release(request.release);
    if (!release.isFile()) {
        std::fprintf(stderr, "kv12r-pack: %s is not a release archive\n", qPrintable(request.release));
        return false;
    }
    QString problem;
    const QByteArray publicKey = Signing::publicPoint(request.publicKeyFile, &problem);
    if (publicKey.isEmpty()) {
        std::fprintf(stderr, "kv12r-pack: %s\n", qPrintable(problem));
        return false;
    }
    // An empty brand in the request falls back to the name of the folder the release is published
    // in.
    const QString brand =
        request.brand.isEmpty() ? Listing::publishedBrand(release.absoluteFilePath()) : request.brand;
    // All three checks are run here, in order, before anything is printed. A failed layout check
    // does not skip the signature or listing check.
    const std::pair<const char *, Check> checks[] = {
        {"layout", layout(release.absoluteFilePath())},
        {"signature", signature(release, publicKey, brand)},
        {"listing", listing(release)},
    };
    QStringList failedChecks;
    for (const auto &[name, check] : checks) {
        std::printf("%s: %s\n", name, qPrintable(check.text));
        if (!check.passed)
            failedChecks << QString::fromLatin1(name);
    }
    // Flushed so that the check lines come before the standard-error verdict when both streams go
    // to one terminal.
    std::fflush(stdout);
    if (failedChecks.isEmpty())
        return true;
    // Names every failed check, as in "its layout and listing checks failed" or "its signature
    // check failed".
    std::fprintf(
        stderr, "kv12r-pack: %s must not go live: its %s failed\n", qPrintable(release.fileName()),
        qPrintable(failedChecks.join(QStringLiteral(" and ")) +
                   (failedChecks.size() == 1 ? QStringLiteral(" check") : QStringLiteral(" checks"))));
    return false;
}

} // namespace Verify
